/*
 * Builds the capture viewer, with a toolbar, a media pane, an inspector and a status row, and
 * keeps them in step with the catalog. Navigation, editing and catalog changes all end in
 * showCurrent, which looks up the current item and refreshes each part from it. Whether
 * m_editingItem is set decides the mode: while it is, navigation is refused and the media pane
 * holds the editor. Closing is merely requested by a signal; openScreenshotViewer joins that
 * signal to the sheet, whose end calls finish.
 */
#include "app/viewer/ScreenshotViewerView.h"

#include "app/inspector/InspectorIcons.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/media/RecordingPlayer.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibrarySelection.h"
#include "app/viewer/ResizableViewerSheet.h"
#include "app/viewer/ScreenshotFullImageView.h"
#include "app/viewer/ScreenshotViewerKeyHandler.h"
#include "app/viewer/ViewerPlaceholder.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetStyle.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace tessary {

namespace {

// At the minimum window width of 760 this leaves the media pane a little under 440, as the divider
// takes its share.
constexpr int kDetailsWidth = 320;

// The desktop theme's icon where it has one, else a glyph, so no button is ever blank.
void setSymbol(QToolButton* button, const char* themeName, const QString& glyph)
{
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(themeName));
    if (icon.isNull()) {
        // Icon and text replace each other; the favorite button passes through here repeatedly, so
        // the half not in use has to be cleared.
        button->setIcon(QIcon());
        button->setText(glyph);
    } else {
        button->setIcon(icon);
        button->setText(QString());
    }
}

QToolButton* symbolButton(const char* themeName, const QString& glyph)
{
    auto* button = new QToolButton;
    button->setAutoRaise(true);
    // A click does not take the focus, so the arrow keys keep working from where they were.
    button->setFocusPolicy(Qt::TabFocus);
    setSymbol(button, themeName, glyph);
    return button;
}

QLabel* captionLabel(QWidget* parent = nullptr)
{
    QLabel* label = secondaryLabel(QString(), 11, parent);
    // Captions can carry text from outside the code, such as a status message; plain format shows
    // any markup in it literally.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The upper-cased extension of the capture's file, or "Sample" for a capture without one.
QString fileKind(const LibraryItem& item)
{
    if (!item.url)
        return QStringLiteral("Sample");
    // "clip.mp4" gives "MP4" and "a.b.png" gives "PNG"; a name without a dot gives an empty text.
    return QFileInfo(*item.url).suffix().toUpper();
}

} // namespace

// Builds the widgets first, connects the catalog and feedback next, and fills everything in at the
// end, since showCurrent reaches into the toolbar, the inspector and the status row and needs them
// all to exist.
ScreenshotViewerView::ScreenshotViewerView(LibraryViewParts library, Clipboard& clipboard,
                                           const QString& startID, const QList<QString>& ids, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
    , m_navigation(startID, ids)
{
    setMinimumSize(760, 580);
    setBackgroundRole(QPalette::Window);
    setAutoFillBackground(true);
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, appAccentColor(tinted));
    // Set before the children are built: they inherit the accent as their highlight, and
    // buildToolbar reads this palette.
    setPalette(tinted);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildToolbar());
    stack->addWidget(plainDivider(QFrame::HLine));

    auto* mainRow = new QHBoxLayout;
    mainRow->setSpacing(0);
    m_parts.mediaPane = new QWidget;
    // Holds keyboard focus while browsing, so the arrow keys reach the viewer and not a field.
    m_parts.mediaPane->setFocusPolicy(Qt::StrongFocus);
    auto* mediaLayout = new QVBoxLayout(m_parts.mediaPane);
    mediaLayout->setContentsMargins(0, 0, 0, 0);
    mainRow->addWidget(m_parts.mediaPane, 1);
    m_detailsDivider = plainDivider(QFrame::VLine);
    mainRow->addWidget(m_detailsDivider);
    m_parts.inspector =
        new ScreenshotInspectorView(library, clipboard, ScreenshotInspectorView::Options{.edits = true});
    // The inspector's request takes the same path as the toolbar button, so beginEditing applies
    // the same checks to both.
    connect(m_parts.inspector, &ScreenshotInspectorView::editRequested, this,
            [this](const LibraryItem& item) { beginEditing(item); });
    m_parts.inspector->setFixedWidth(kDetailsWidth);
    mainRow->addWidget(m_parts.inspector);
    stack->addLayout(mainRow, 1);

    stack->addWidget(plainDivider(QFrame::HLine));
    stack->addWidget(buildStatusRow());

    // The view is the handler's parent and deletes it. The result of navigate decides whether the
    // key press is consumed.
    new ScreenshotViewerKeyHandler(this, [this](int offset) { return navigate(offset); });

    connect(&m_library.catalog, &LibraryCatalog::itemsChanged, this, &ScreenshotViewerView::modelChanged);
    connect(&m_library.catalog, &LibraryCatalog::visibleItemsChanged, this,
            &ScreenshotViewerView::modelChanged);
    connect(&m_library.feedback, &LibraryFeedback::errorChanged, this, &ScreenshotViewerView::showError);

    refreshAvailable();
    // Records whether the capture is in the trash from the start, so one opened from there is not
    // mistaken later for one just moved.
    const std::optional<LibraryItem> current = m_library.catalog.item(currentID());
    m_currentTrashed = current && current->trashedAt;
    showCurrent(true);
}

ScreenshotViewerView::~ScreenshotViewerView() = default;

QWidget* ScreenshotViewerView::buildToolbar()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);

    m_parts.close = symbolButton("window-close", QStringLiteral("\u2715"));
    m_parts.close->setAccessibleName(QStringLiteral("Close capture viewer"));
    m_parts.close->setToolTip(QStringLiteral("Back to library \u00B7 Esc"));
    // Asks instead of closing: the sheet may still refuse through its guard.
    connect(m_parts.close, &QToolButton::clicked, this, [this] { emit closeRequested(); });
    row->addWidget(m_parts.close, 0, Qt::AlignVCenter);

    auto* info = new QVBoxLayout;
    info->setSpacing(3);
    m_parts.title = new QLabel;
    m_parts.title->setTextFormat(Qt::PlainText);
    m_parts.title->setFont(inspectorFont(13, QFont::DemiBold));
    info->addWidget(m_parts.title);
    m_parts.detail = captionLabel();
    info->addWidget(m_parts.detail);
    row->addLayout(info);
    row->addStretch(1);

    // Shown only while browsing.
    m_browsingControls = new QWidget;
    auto* browsing = new QHBoxLayout(m_browsingControls);
    browsing->setContentsMargins(0, 0, 0, 0);
    browsing->setSpacing(12);
    m_parts.previous = symbolButton("go-previous", QStringLiteral("\u2039"));
    m_parts.previous->setAccessibleName(QStringLiteral("Previous capture"));
    connect(m_parts.previous, &QToolButton::clicked, this, [this] { navigate(-1); });
    browsing->addWidget(m_parts.previous);
    m_parts.position = captionLabel();
    // Fixed-pitch digits keep the buttons beside it from shifting.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(11);
    m_parts.position->setFont(digits);
    browsing->addWidget(m_parts.position);
    m_parts.next = symbolButton("go-next", QStringLiteral("\u203A"));
    m_parts.next->setAccessibleName(QStringLiteral("Next capture"));
    connect(m_parts.next, &QToolButton::clicked, this, [this] { navigate(1); });
    browsing->addWidget(m_parts.next);
    QFrame* separator = plainDivider(QFrame::VLine);
    separator->setFixedHeight(20);
    browsing->addWidget(separator);
    m_parts.favorite = symbolButton("non-starred", QStringLiteral("\u2606"));
    connect(m_parts.favorite, &QToolButton::clicked, this, &ScreenshotViewerView::toggleFavorite);
    browsing->addWidget(m_parts.favorite);
    m_parts.edit = new InspectorActionButton(QStringLiteral("Edit"), true);
    // The item is looked up at the click, because the catalog may have changed since the toolbar
    // was filled; if it is gone, nothing happens.
    connect(m_parts.edit, &QPushButton::clicked, this, [this] {
        if (const std::optional<LibraryItem> item = m_library.catalog.item(currentID()))
            beginEditing(*item);
    });
    browsing->addWidget(m_parts.edit);
    row->addWidget(m_browsingControls, 0, Qt::AlignVCenter);

    m_parts.editing = captionLabel();
    m_parts.editing->setText(QStringLiteral("Editing"));
    QPalette accent = m_parts.editing->palette();
    // The label has its own colour for text, since the inherited palette carries the accent just
    // as the highlight.
    accent.setColor(QPalette::WindowText, appAccentColor(palette()));
    m_parts.editing->setPalette(accent);
    m_parts.editing->hide();
    row->addWidget(m_parts.editing, 0, Qt::AlignVCenter);

    m_parts.details = symbolButton("view-right-pane", QStringLiteral("\u25A5"));
    m_parts.details->setToolTip(QStringLiteral("Toggle capture details"));
    connect(m_parts.details, &QToolButton::clicked, this, [this] { setShowsDetails(!m_showDetails); });
    row->addWidget(m_parts.details, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* ScreenshotViewerView::buildStatusRow()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 10, 16, 10);
    m_parts.statusLeft = captionLabel();
    row->addWidget(m_parts.statusLeft);
    row->addStretch(1);
    m_parts.statusRight = captionLabel();
    m_parts.statusRight->setText(QStringLiteral("\u2190 \u2192 Browse \u00B7 Esc to close"));
    row->addWidget(m_parts.statusRight);
    return bar;
}

bool ScreenshotViewerView::navigate(int offset)
{
    // While editing the arrow keys belong to the editor.
    if (m_editingItem || !m_navigation.move(offset))
        return false;
    // The zoom and the saved message belong to the capture being left.
    m_zoom.reset();
    m_savedMessage.reset();
    // The new capture needs its own starting value; with the old one, the next catalog change
    // could take a capture long in the trash for one just moved there and ask to close.
    const std::optional<LibraryItem> current = m_library.catalog.item(currentID());
    m_currentTrashed = current && current->trashedAt;
    showCurrent(true);
    // A button reached by Tab may have caused the move; the pane takes the focus back for further
    // browsing.
    m_parts.mediaPane->setFocus();
    return true;
}

void ScreenshotViewerView::setShowsDetails(bool show)
{
    m_showDetails = show;
    m_detailsDivider->setVisible(show);
    m_parts.inspector->setVisible(show);
    m_parts.details->setAccessibleName(show ? QStringLiteral("Hide capture details")
                                            : QStringLiteral("Show capture details"));
}

// Runs its body once. The selection is set before closed is emitted, so a receiver already finds
// the last capture shown selected in the library.
void ScreenshotViewerView::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    m_library.selection.setSelectedID(currentID());
    emit closed(currentID());
}

void ScreenshotViewerView::setEditors(EditorFactory editors)
{
    m_editors = std::move(editors);
    // The Edit button depends on there being a factory, so the toolbar has to be refreshed; the
    // media widget stays as it is.
    showCurrent(false);
}

bool ScreenshotViewerView::canEdit(const LibraryItem& item) const
{
    // An empty factory counts as false, so without editors nothing can be edited. Samples and
    // captures in the trash are excluded too.
    return m_editors && !item.isFixture() && !item.trashedAt;
}

void ScreenshotViewerView::beginEditing(const LibraryItem& item)
{
    if (m_editingItem || !canEdit(item))
        return;
    startEditing(item);
}

// Called by beginEditing after its checks, and directly by openScreenshotViewer for a viewer that
// opens in editing mode. Without a factory it does nothing.
void ScreenshotViewerView::startEditing(const LibraryItem& item)
{
    if (!m_editors)
        return;
    m_savedMessage.reset();
    // A copy, so the editor is built for the item as it was passed in, whatever the catalog does
    // afterwards. Setting it is what switches the mode.
    m_editingItem = item;
    // The capture is the same, but the pane changes to the editor, and that alone makes showMedia
    // replace the widget.
    showCurrent(false);
}

// Handed to the editor as its callback for being done. A second call finds no item and returns.
void ScreenshotViewerView::endEditing()
{
    if (!m_editingItem)
        return;
    m_editingItem.reset();
    m_zoom.reset();
    // Passing true gives the inspector the item afresh from the catalog, along with new media for
    // it.
    showCurrent(true);
    m_parts.mediaPane->setFocus();
}

void ScreenshotViewerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The focus is set on the first show alone, so showing the view again does not take it from
    // where the user left it.
    if (!m_shownOnce) {
        m_shownOnce = true;
        if (!m_editingItem)
            m_parts.mediaPane->setFocus();
    }
    // showError skips a hidden view, so an error raised before this moment is presented now.
    showError();
}

void ScreenshotViewerView::modelChanged()
{
    // The list of reachable captures is worked out again only when the catalog's generation
    // differs from the one last seen, not on every change of an item.
    if (m_library.catalog.navigationGeneration() != m_navigationGeneration)
        refreshAvailable();
    const std::optional<LibraryItem> current = m_library.catalog.item(currentID());
    const bool trashed = current && current->trashedAt;
    // Compares with the value before this change: false to true is a move to the trash, true to
    // true is not. A missing item counts as not in the trash.
    const bool movedToTrash = trashed && !m_currentTrashed;
    m_currentTrashed = trashed;
    showCurrent(false);
    // m_closing limits this to one request, however many catalog signals follow. An open editor is
    // not interrupted.
    if (movedToTrash && !m_closing && !m_editingItem) {
        m_closing = true;
        emit closeRequested();
    }
}

void ScreenshotViewerView::refreshAvailable()
{
    m_navigationGeneration = m_library.catalog.navigationGeneration();
    // The candidates are the viewer's own ids, so captures that were not in the list it was opened
    // with do not join the browsing order.
    m_navigation.setAvailable(m_library.catalog.navigableIDs(m_navigation.itemIDs()));
}

// Refreshes every part from one lookup, so they agree on the item. Pass true when another capture
// is shown or its media must be rebuilt; false keeps the media widget as long as the kind of pane
// stays the same.
void ScreenshotViewerView::showCurrent(bool newCapture)
{
    const std::optional<LibraryItem> item = m_library.catalog.item(currentID());
    showToolbar(item);
    showMedia(item, newCapture);
    showStatus(item);
    // For the same capture the inspector is set again just when the item vanishes from the catalog
    // or comes back.
    if (newCapture || m_parts.inspector->item().has_value() != item.has_value())
        m_parts.inspector->setItem(item);
    // Shown but out of use while editing.
    m_parts.inspector->setEnabled(!m_editingItem);
    setShowsDetails(m_showDetails);
}

void ScreenshotViewerView::showMedia(const std::optional<LibraryItem>& item, bool newCapture)
{
    // The order decides: editing wins even if the item has left the catalog, a video without a
    // file gets its own notice, and a missing item leaves the initial value in place.
    Pane pane = Pane::unavailable;
    if (m_editingItem)
        pane = Pane::editor;
    else if (item && item->isVideo())
        pane = item->url ? Pane::recording : Pane::recordingUnavailable;
    else if (item)
        pane = Pane::image;

    // A running editor outlives every refresh, even one for a new capture, because rebuilding the
    // widget would lose its state.
    if (pane == Pane::editor && m_pane == Pane::editor && m_parts.media)
        return;
    // The dereferences below rest on the pane: a player exists just for Pane::recording, which
    // requires an item with a file. The player is set again only for a different file, so a change
    // such as a new favorite mark does not disturb playback.
    if (!newCapture && pane == m_pane && m_parts.media) {
        // The same capture, perhaps with another revision's file.
        if (auto* image = qobject_cast<ScreenshotFullImageView*>(m_parts.media))
            image->setItem(*item);
        else if (auto* player = qobject_cast<RecordingPlayer*>(m_parts.media);
                 player && player->file() != *item->url)
            player->setItem(*item);
        return;
    }

    // Read before the old widget is hidden, because hiding it moves the focus elsewhere.
    const bool hadFocus = m_parts.mediaPane->isAncestorOf(focusWidget()) || m_parts.mediaPane->hasFocus();
    // The old media may be the sender of the change that led here, so it goes once control returns.
    if (QWidget* old = std::exchange(m_parts.media, nullptr)) {
        // Deletion waits for the event loop, so hiding takes the old widget out of the layout and
        // out of sight right away.
        old->hide();
        old->deleteLater();
    }
    m_pane = pane;
    QWidget* media = nullptr;
    switch (pane) {
    case Pane::editor:
        // The first callback ends editing. The second keeps the feedback's status text, which
        // showStatus displays once the editor is gone.
        media = m_editors(
            *m_editingItem, [this] { endEditing(); },
            [this] { m_savedMessage = m_library.feedback.status(); });
        break;
    case Pane::unavailable:
        media =
            new ViewerPlaceholder(inspectorIcon(InspectorSymbol::photo, inspectorSecondaryColor(palette())),
                                  QStringLiteral("Capture unavailable"),
                                  QStringLiteral("This capture is no longer in the library."));
        break;
    case Pane::recordingUnavailable:
        media =
            new ViewerPlaceholder(inspectorIcon(InspectorSymbol::video, inspectorSecondaryColor(palette())),
                                  QStringLiteral("Recording unavailable"),
                                  QStringLiteral("The recording file could not be found."));
        break;
    case Pane::recording: {
        auto* player = new RecordingPlayer;
        player->setItem(*item);
        QPalette black = player->palette();
        black.setColor(QPalette::Window, Qt::black);
        player->setPalette(black);
        // A plain widget paints its Window colour only with this set, so the black would not show
        // otherwise.
        player->setAutoFillBackground(true);
        media = player;
        break;
    }
    case Pane::image: {
        auto* image = new ScreenshotFullImageView(*item);
        // Applied before the connection below, so restoring the zoom cannot write back into
        // m_zoom.
        image->setZoom(m_zoom);
        connect(image, &ScreenshotFullImageView::zoomChanged, this,
                [this](std::optional<qreal> zoom) { m_zoom = zoom; });
        media = image;
        break;
    }
    }
    m_parts.media = media;
    // A factory may return null; the pane then stays empty.
    if (!media)
        return;
    // The layout makes the widget a child of the media pane, which owns it from here on.
    m_parts.mediaPane->layout()->addWidget(media);
    // An editor always takes the focus. Other media pass it to the pane only if it was there
    // before, so a catalog change does not pull it out of an inspector field.
    if (pane == Pane::editor)
        media->setFocus();
    else if (hadFocus)
        m_parts.mediaPane->setFocus();
}

void ScreenshotViewerView::showToolbar(const std::optional<LibraryItem>& item)
{
    m_parts.title->setText(item ? item->title : QStringLiteral("Screenshot"));
    m_parts.detail->setVisible(item.has_value());
    if (item) {
        // Reads like "1920 × 1080 pixels · PNG".
        m_parts.detail->setText(QStringLiteral("%1 \u00D7 %2 pixels \u00B7 %3")
                                    .arg(item->width)
                                    .arg(item->height)
                                    .arg(fileKind(*item)));
    }
    m_parts.position->setText(m_navigation.positionText());
    // Both buttons ask the same navigation object that navigate moves, so an enabled button has
    // somewhere to go.
    m_parts.previous->setEnabled(m_navigation.canMove(-1));
    m_parts.next->setEnabled(m_navigation.canMove(1));

    m_browsingControls->setVisible(!m_editingItem);
    m_parts.editing->setVisible(m_editingItem.has_value());
    // While editing, the way out leads through the editor, not through this button.
    m_parts.close->setEnabled(!m_editingItem);
    m_parts.favorite->setVisible(item.has_value());
    m_parts.edit->setVisible(item.has_value());
    // The button stays visible but disabled for a capture that cannot be edited, such as a sample.
    m_parts.edit->setEnabled(item && canEdit(*item));
    if (item) {
        const bool favorite = item->favorite;
        setSymbol(m_parts.favorite, favorite ? "starred" : "non-starred",
                  favorite ? QStringLiteral("\u2605") : QStringLiteral("\u2606"));
        m_parts.favorite->setAccessibleName(favorite ? QStringLiteral("Remove from favorites")
                                                     : QStringLiteral("Add to favorites"));
        m_parts.edit->setText(item->isVideo() ? QStringLiteral("Edit video") : QStringLiteral("Edit"));
    }
}

void ScreenshotViewerView::showStatus(const std::optional<LibraryItem>& item)
{
    m_parts.statusRight->setText(m_editingItem ? QStringLiteral("Esc to cancel editing")
                                               : QStringLiteral("\u2190 \u2192 Browse \u00B7 Esc to close"));
    // The default, replaced by the first case that applies. A saved message therefore hides the
    // notes for recordings and samples until navigation or another edit clears it.
    QString text = QStringLiteral("Original and earlier revisions are retained");
    if (m_editingItem)
        text = QStringLiteral("Editing a new version \u00B7 Original retained");
    else if (m_savedMessage)
        text = *m_savedMessage;
    else if (item && item->isVideo())
        text = QStringLiteral("Recording \u00B7 On this computer");
    else if (item && item->isFixture())
        text = QStringLiteral("Sample fixture \u00B7 not a capture");
    m_parts.statusLeft->setText(text);
}

void ScreenshotViewerView::toggleFavorite()
{
    // Nothing is redrawn here; the star follows the catalog's item the next time showToolbar runs.
    if (const std::optional<LibraryItem> item = m_library.catalog.item(currentID()))
        m_library.actions.updateItem(*item,
                                     [](LibraryItem& changed) { changed.favorite = !changed.favorite; });
}

void ScreenshotViewerView::showError()
{
    const std::optional<QString>& error = m_library.feedback.error();
    // An error cleared elsewhere takes its message box with it.
    if (!error) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (!isVisible())
        return;
    // A further error replaces the text of the open box instead of stacking a second one.
    if (m_alert) {
        m_alert->setText(*error);
        return;
    }
    m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Tessary"), *error, QMessageBox::Ok, this);
    m_alert->setAttribute(Qt::WA_DeleteOnClose);
    // Closing it in any way clears the error.
    connect(m_alert, &QMessageBox::finished, this, [this] { m_library.feedback.setError(std::nullopt); });
    // open() returns at once, so the slot that led here is not held up until the user answers.
    m_alert->open();
}

// Puts a viewer into its sheet and opens it without waiting. The sheet owns the view and deletes
// itself on closing, so the returned pointer must not be used after that.
ScreenshotViewerView* openScreenshotViewer(LibraryViewParts library, Clipboard& clipboard,
                                           const QList<QString>& ids, const QString& startID, QWidget* parent,
                                           ScreenshotViewerView::EditorFactory editors, bool startsEditing)
{
    auto* sheet = new ResizableViewerSheet(parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* view = new ScreenshotViewerView(library, clipboard, startID, ids);
    sheet->setContent(view);
    sheet->setDismissGuard([view] { return view->dismissAllowed(); });
    // Has to come before startEditing, which does nothing without a factory.
    view->setEditors(std::move(editors));
    if (startsEditing) {
        if (const std::optional<LibraryItem> item = library.catalog.item(startID))
            view->startEditing(*item);
    }
    sheet->resize(1040, 700);
    // A request to close goes through reject and so past the dismiss guard; once the sheet is
    // really done, finished lets the view report its last capture.
    QObject::connect(view, &ScreenshotViewerView::closeRequested, sheet, &QDialog::reject);
    QObject::connect(sheet, &QDialog::finished, view, &ScreenshotViewerView::finish);
    sheet->open();
    return view;
}

} // namespace tessary
