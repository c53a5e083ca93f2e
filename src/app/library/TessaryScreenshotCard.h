#pragma once

#include "app/library/CardPreviewSource.h"
#include "app/library/GridCalendar.h"
#include "app/model/LibraryItem.h"
#include "core/library/search/LibrarySearchResult.h"

#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QString>
#include <QTimeZone>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class QMenu;
class QModelIndex;
class QPainter;

namespace tessary {

class LibraryList;

// Loads the preview of an item from somewhere other than the shared thumbnail cache (the Protected
// library's own decoder); same contract as CardPreviewSource.
using CardPreviewLoader = std::function<CardPreviewRequest(const LibraryItem&, std::function<void(QImage)>)>;

// Where a card's preview comes from; loader, when set, is used instead of the shared source.
struct CardPreviews {
    CardPreviewSource* shared = nullptr;
    CardPreviewLoader loader{};
};

// What a card showing a row of a list reads besides the row: where previews come from, the search's
// match of a capture, the calendar that dates it, and whether its menu offers Restore for a capture in
// the Trash.
struct CardEnvironment {
    CardPreviews previews{};
    std::function<std::optional<LibrarySearchResult>(const LibraryItem&)> match{};
    GridCalendar calendar{};
    bool restores = false;
};

// One capture of the grid: its preview, title, a details line (origin, date, kind), a favourite star
// and, during a search, the matched fields and an excerpt. It paints itself and takes no mouse input
// (the grid hit-tests and selects); it tells its intent through its signals, from its configuration until
// it is reset. The grid reuses cards as they scroll in and out of view.
class TessaryScreenshotCard final : public QWidget {
    Q_OBJECT

public:
    // What the current preview shows or is loading; a card loads again only when this changes.
    struct ThumbnailIdentity {
        QString id;
        UuidText revisionID;
        // The image the preview is made from: a recording's poster frame, else the capture's file.
        std::optional<QString> url;
        std::optional<int> fixtureStyle;
        std::optional<QString> fixtureText;
        bool isProtected = false;

        friend bool operator==(const ThumbnailIdentity&, const ThumbnailIdentity&) = default;
    };

    explicit TessaryScreenshotCard(QWidget* parent = nullptr);
    ~TessaryScreenshotCard() override;

    // Fills the card for the item; now and zone date it. Texts and the preview change only where they
    // differ from what is shown.
    void configureCard(const LibraryItem& item, const std::optional<LibrarySearchResult>& match,
                       const CardPreviews& previews, Timestamp now, const QTimeZone& zone);
    // Stops the preview load, clears the picture and forgets what it showed, so the next configuration
    // loads again.
    void cancelPreview();
    // Empties the card when the grid is torn down: no load, no texts, no actions.
    void reset();
    // Shows rows of this list from now on, read with what the environment gives; both outlive the card's
    // use of them. Null leaves the list and empties the card as reset does.
    void attach(const LibraryList* list, const CardEnvironment* environment);
    // Fills the card from this row of the list and follows the row: a change of it the list announces
    // fills the card again at once. A row the list counts but has not read yet leaves the card empty.
    void showRow(qsizetype row);
    // The capture the card shows moved to this row; nothing is filled again.
    void moveToRow(qsizetype row) { m_row = row; }
    // The card leaves its row (scrolled away): it stops loading and no longer follows the row.
    void leaveRow();
    // The row shown, while the card follows one.
    std::optional<qsizetype> row() const { return m_row; }
    // Whether it shows a capture and tells what is asked of it.
    bool showsCapture() const { return m_configured; }
    // For a capture in the Trash whose owner takes it back: the menu offers Restore.
    void offerRestore(bool offered) { m_offersRestore = offered; }

    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }

    // The context menu: an entry that opens this card's capture, and for a capture in the Trash one that
    // restores it.
    QMenu* makeMenu();
    void openFromMenu();
    // What assistive technology's press and custom action do.
    void accessibilityPerformPress();
    void accessibilityOpen();

    const std::optional<ThumbnailIdentity>& thumbnailIdentity() const { return m_identity; }
    const QImage& previewImage() const { return m_image; }
    bool showsFixture() const { return m_fixture.has_value(); }
    bool previewLoading() const { return m_loading; }
    // The capture's file gave no picture (gone or unreadable): the preview says so, as the viewer does.
    bool showsMissingFile() const { return m_missingFile; }
    static constexpr QStringView kMissingFileText{u"Couldn\u2019t open screenshot"};
    const QString& title() const { return m_title; }
    const QString& details() const { return m_details; }
    const QString& fields() const { return m_fields; }
    const QString& excerpt() const { return m_excerpt; }
    bool showsFavorite() const { return m_favorite; }
    const QString& openTitle() const { return m_openTitle; }
    const QString& accessibilityLabel() const { return m_accessibilityLabel; }

    // The preview's rectangle: the full width, at the reference aspect ratio.
    QRect previewRect() const;
    // How many times the preview picture was drawn afresh (not copied from the last one).
    int previewRenderCount() const { return m_previewRenders; }
    // Whether the preview on screen is the finished one for the current picture, size and colours
    // (not a load or a scaling still under way).
    bool showsFinishedPreview() const;

signals:
    void openRequested();
    void selectRequested();
    void restoreRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct Fixture {
        int style = 0;
        QString text;
    };

    // What a finished preview was made for.
    struct PreviewKey {
        QSize pixels;
        qreal ratio = 1;
        QRgb ground = 0;
        // Counts the pictures the card was given, samples included.
        quint64 picture = 0;

        friend bool operator==(const PreviewKey&, const PreviewKey&) = default;
    };

    // The row's entry changed in the list.
    void rowsChanged(const QModelIndex& top, const QModelIndex& bottom);
    // Fills the card again from its row.
    void fillFromRow();
    // Assigns and repaints only when the value differs.
    template <class T> void assign(T& field, T value);
    void updateBorder();
    // The sign over the empty preview of a file that gave no picture.
    void paintMissingFile(QPainter& painter, const QRect& preview, const QColor& colour);
    // The picture changed: the preview must be made again.
    void invalidatePreview();
    PreviewKey previewKey() const;
    QColor groundColour() const;
    // Makes the preview for the key: samples and the empty ground here, pictures on the previews'
    // thread (the answer repaints the card).
    void makePreview(const PreviewKey& key);
    // A line of text as last shown, cut to its width; cutting shapes the text, so it is done again
    // only when the text or the width changes.
    struct ShownLine {
        QString text;
        int width = -1;
        QString shown;
    };
    static const QString& elided(ShownLine& line, const QString& text, const QFont& font, int width);

    const LibraryList* m_list = nullptr;
    const CardEnvironment* m_environment = nullptr;
    QMetaObject::Connection m_listChanges;
    std::optional<qsizetype> m_row;
    std::optional<ThumbnailIdentity> m_identity;
    QImage m_image;
    std::optional<Fixture> m_fixture;
    CardPreviewRequest m_request;
    bool m_loading = false;
    bool m_missingFile = false;
    QString m_title;
    QString m_details;
    QString m_fields;
    QString m_excerpt;
    bool m_favorite = false;
    QString m_openTitle = QStringLiteral("Open Screenshot");
    QString m_accessibilityLabel;
    bool m_selected = false;
    bool m_configured = false;
    bool m_offersRestore = false;
    // The preview as last made (ground, picture scaled to fit, rounded corners), so a paint is an
    // unscaled copy; made again when the size, picture or palette changes. Until the new one arrives
    // the last one of the same picture is stretched, or the empty ground shown.
    QPixmap m_preview;
    std::optional<PreviewKey> m_previewMadeFor;
    // The preview being made on the previews' thread.
    std::optional<PreviewKey> m_previewComing;
    std::stop_source m_previewStop;
    quint64 m_pictureSerial = 0;
    int m_previewRenders = 0;
    ShownLine m_shownTitle;
    ShownLine m_shownDetails;
    ShownLine m_shownFields;
};

} // namespace tessary
