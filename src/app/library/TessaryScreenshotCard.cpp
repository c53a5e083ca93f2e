/*
 * Paints one capture as a preview picture with text rows below it, and reports open, select and
 * restore requests through signals while it is configured. configureCard takes the texts straight
 * from the item, but replaces the picture only when the thumbnail identity differs, either by
 * starting a request or by keeping a sample to draw. Each change of picture raises a serial that
 * is part of the preview key. paintEvent compares that key with the one the stored preview was
 * made for, and so decides whether to copy it, stretch it or show the empty ground. File pictures
 * are rendered asynchronously, samples during the call.
 */
#include "app/library/TessaryScreenshotCard.h"
#include "app/widgets/WidgetColors.h"

#include "app/library/CaptureGridLayout.h"
#include "app/library/CardPreviewPainting.h"
#include "app/media/FixtureThumbnail.h"
#include "core/common/DateFormatting.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QStyle>

#include <cmath>

namespace tessary {

namespace {

// A card is one button to assistive technology: pressing it selects the capture, and its one custom
// action opens it.
class CardAccessible final : public QAccessibleWidget {
public:
    explicit CardAccessible(TessaryScreenshotCard* card)
        : QAccessibleWidget(card, QAccessible::Button)
    {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name)
            return card()->accessibilityLabel();
        return QAccessibleWidget::text(kind);
    }
    // A spare card waits outside the grid's viewport: nothing a user can see or reach.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QWidget* viewport = widget()->parentWidget();
        // The card's geometry is in its parent's coordinates and the parent's rect starts at 0,0,
        // so the two can be compared directly. A card without a parent keeps the base state.
        if (viewport && !widget()->geometry().intersects(viewport->rect())) {
            state.invisible = true;
            state.offscreen = true;
        }
        return state;
    }
    // The second name follows the capture shown, "Open Recording" or "Open Screenshot". doAction
    // compares against the same current title, so a name fetched before the card changed from one
    // kind to the other no longer matches and does nothing.
    QStringList actionNames() const override { return {pressAction(), card()->openTitle()}; }
    void doAction(const QString& name) override
    {
        if (name == pressAction())
            card()->accessibilityPerformPress();
        else if (name == card()->openTitle())
            card()->accessibilityOpen();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TessaryScreenshotCard* card() const { return static_cast<TessaryScreenshotCard*>(widget()); }
};

QAccessibleInterface* cardAccessible(const QString&, QObject* object)
{
    // Qt offers each installed factory objects of other classes too; null declines them.
    if (auto* card = dynamic_cast<TessaryScreenshotCard*>(object))
        return new CardAccessible(card);
    return nullptr;
}

const QColor kSelectedBorder(52, 199, 89);
const QColor kMatchedFields(52, 199, 89);
const QColor kFavoriteStar(255, 204, 0);

// Sizes are in pixels because paintEvent gives its text rows fixed pixel heights, which a font
// sized in points could outgrow on a screen with a higher DPI.
QFont pixelFont(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QString dateText(const LibraryItem& item, Timestamp now, const QTimeZone& zone)
{
    if (item.isFixture())
        return QStringLiteral("Sample");
    // Both moments are turned into days in the same zone before they are compared. With a zone two
    // hours ahead of UTC, a capture made at 23:30 UTC belongs to the next day, and shows a time or
    // a date accordingly.
    const QDate day = item.createdAt.toDateTime().toTimeZone(zone).date();
    if (day == now.toDateTime().toTimeZone(zone).date())
        return DateFormatting::shortTime(item.createdAt, zone);
    return DateFormatting::abbreviatedDate(item.createdAt, zone);
}

QString matchedFieldsText(const std::optional<LibrarySearchResult>& match)
{
    if (!match)
        return {};
    QStringList labels;
    for (const LibrarySearchResult::Field& field : match->matchedFields())
        labels.append(field.rawValue());
    return QStringLiteral("Matched: ") + labels.join(QStringLiteral(", "));
}

} // namespace

TessaryScreenshotCard::TessaryScreenshotCard(QWidget* parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(&cardAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // The grid hit-tests the pointer itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

TessaryScreenshotCard::~TessaryScreenshotCard() = default;

// Does nothing for an equal value, so configuring a card again with unchanged texts schedules no
// repaint.
template <class T> void TessaryScreenshotCard::assign(T& field, T value)
{
    if (field == value)
        return;
    field = std::move(value);
    update();
}

// The height is rounded down to a whole pixel, and the text rows are placed from it. A zero width
// gives an empty rectangle, for which no preview is started and nothing is painted.
QRect TessaryScreenshotCard::previewRect() const
{
    const int w = width();
    return QRect(0, 0, w, int(std::floor(double(w) * kPreviewReferenceHeight / kPreviewReferenceWidth)));
}

void TessaryScreenshotCard::configureCard(const LibraryItem& item,
                                          const std::optional<LibrarySearchResult>& match,
                                          const CardPreviews& previews, Timestamp now, const QTimeZone& zone)
{
    m_configured = true;
    assign(m_title, item.title);
    const QList<SourceApplication> applications = item.sourceApplications();
    // The first source application names the origin, and the category stands in when there is
    // none. A recording made today could read "Notes · 14:05 · Recording".
    const QString origin = applications.isEmpty() ? item.category : applications.constFirst().name;
    QString details = origin + QStringLiteral(" \u00B7 ") + dateText(item, now, zone);
    if (item.isVideo())
        details += QStringLiteral(" \u00B7 Recording");
    assign(m_details, details);
    assign(m_favorite, item.favorite);
    assign(m_fields, matchedFieldsText(match));
    assign(m_excerpt, match ? match->excerpt() : QString());
    m_openTitle = item.isVideo() ? QStringLiteral("Open Recording") : QStringLiteral("Open Screenshot");
    const QString kind = item.isFixture() ? QStringLiteral("sample fixture")
                         : item.isVideo() ? QStringLiteral("recording")
                                          : QStringLiteral("screenshot");
    m_accessibilityLabel = item.title + QStringLiteral(", ") + kind;

    // A loader takes precedence over both the sample and the shared source. It is part of the
    // identity, so the same capture is fetched again when the card switches between the loader and
    // the shared source.
    const bool isProtected = bool(previews.loader);
    ThumbnailIdentity identity{
        .id = item.id,
        .revisionID = item.revisionID,
        .url = item.isVideo() ? item.posterURL.toOptional()
               : item.url     ? std::optional(item.url->toString())
                              : std::nullopt,
        .fixtureStyle = item.fixtureStyle,
        .fixtureText = item.isFixture() ? std::optional<QString>(item.text) : std::nullopt,
        .isProtected = isProtected,
    };
    // The same picture is already shown or on its way, so a change of title, favourite or match
    // ends here without a new load or a flicker.
    if (m_identity == identity)
        return;
    // The old request has to be cancelled before the next one starts, because the delivery
    // callback checks only that the card still exists, not which capture it was asked for. The
    // identity is stored afterwards, since cancelPreview clears it.
    cancelPreview();
    m_identity = identity;
    m_fixture.reset();
    invalidatePreview();

    // An answer may come after the card has been destroyed; the guarded pointer is then null and
    // the picture is dropped.
    QPointer<TessaryScreenshotCard> self(this);
    const bool image = !item.isVideo();
    auto deliver = [self, image](QImage picture) {
        if (!self)
            return;
        self->m_loading = false;
        // A recording without a poster frame is no fault of its file.
        self->m_missingFile = image && picture.isNull();
        self->m_image = std::move(picture);
        self->invalidatePreview();
    };
    if (isProtected) {
        // Set before the request, so that an answer delivered during the call itself can clear it
        // and is not overwritten.
        m_loading = true;
        m_request = previews.loader(item, deliver);
    } else if (item.isFixture()) {
        // The sample's picture is not drawn here. The serial has already moved on, so the next
        // paint finds no matching preview and makes one. An item that is a fixture must have its
        // style set.
        m_fixture = Fixture{.style = *item.fixtureStyle, .text = item.text};
    } else if (identity.url && previews.shared) {
        m_loading = true;
        m_request = previews.shared->request(*identity.url, deliver);
    }
    update();
}

void TessaryScreenshotCard::cancelPreview()
{
    m_request.cancel();
    m_loading = false;
    m_missingFile = false;
    // Read before the image is dropped. Without a picture there is no preview to replace, and the
    // serial can stay as it is.
    const bool hadPicture = !m_image.isNull() || m_fixture;
    m_image = QImage();
    if (hadPicture)
        invalidatePreview();
    // With no identity, the next configureCard cannot match, so even the same capture is loaded
    // again.
    m_identity.reset();
}

void TessaryScreenshotCard::reset()
{
    cancelPreview();
    m_fixture.reset();
    invalidatePreview();
    assign(m_title, QString());
    assign(m_details, QString());
    assign(m_fields, QString());
    assign(m_excerpt, QString());
    m_accessibilityLabel.clear();
    m_configured = false;
    m_offersRestore = false;
}

void TessaryScreenshotCard::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    updateBorder();
}

void TessaryScreenshotCard::invalidatePreview()
{
    ++m_pictureSerial;
    // The render under way is for the old serial. Clearing the pending key makes its answer be
    // dropped even if it finishes despite the stop request, and a fresh stop source is needed
    // because a requested stop cannot be taken back.
    if (m_previewComing) {
        m_previewStop.request_stop();
        m_previewStop = std::stop_source();
        m_previewComing.reset();
    }
    // A picture that is there starts its preview now rather than at the next paint.
    if (!m_image.isNull() && !m_fixture && !previewRect().isEmpty())
        makePreview(previewKey());
    update();
}

QColor TessaryScreenshotCard::groundColour() const
{
    // The two factors multiply to an opacity of 0.01, a barely visible tint of the text colour
    // that follows the palette.
    return withOpacity(palette().color(QPalette::WindowText), 0.1 * 0.1);
}

// Built from the widget's current state on every call, so a resize, a new palette or a move to a
// screen with another pixel ratio shows up as a different key. At ratio 2, a 200 × 100 preview
// gives 400 × 200 pixels.
TessaryScreenshotCard::PreviewKey TessaryScreenshotCard::previewKey() const
{
    const qreal ratio = devicePixelRatioF();
    return PreviewKey{.pixels = previewRect().size() * ratio,
                      .ratio = ratio,
                      .ground = groundColour().rgba(),
                      .picture = m_pictureSerial};
}

bool TessaryScreenshotCard::showsFinishedPreview() const
{
    if (m_loading)
        return false;
    if (m_image.isNull() && !m_fixture)
        return true; // the empty ground, painted as it is
    return m_previewMadeFor == previewKey();
}

void TessaryScreenshotCard::makePreview(const PreviewKey& key)
{
    const QSize size = previewRect().size();
    // Samples are drawn at once, as they use the widget's live palette and font. The preview is
    // therefore ready when this returns, and paintEvent can copy it in the same pass.
    if (m_fixture) {
        ++m_previewRenders;
        const QPalette& colors = palette();
        auto drawSample = [this, &colors](QPainter& painter, const QRectF& area) {
            FixtureThumbnail::paint(painter, area, m_fixture->style, m_fixture->text, colors, font());
        };
        m_preview = QPixmap::fromImage(
            CardPreviewPainting::roundedPicture(size, key.ratio, groundColour(), QImage(), drawSample));
        m_previewMadeFor = key;
        return;
    }
    // Repaints that happen while this very preview is being made must not start it again.
    if (m_previewComing == key)
        return;
    // A pending render for another key, such as the size before a resize, is told to stop; only
    // the newest key is waited for.
    m_previewStop.request_stop();
    m_previewStop = std::stop_source();
    m_previewComing = key;
    ++m_previewRenders;
    CardPreviewPainting::roundedPictureLater(size, key.ratio, groundColour(), m_image,
                                             m_previewStop.get_token())
        .then(this, [this, key](Outcome<QImage> made) {
            // A preview for an older picture or size is dropped; the newer one is on its way.
            if (m_previewComing != key)
                return;
            m_previewComing.reset();
            // A render that fails or gives a null image leaves the last preview and its key
            // untouched.
            if (!made.succeeded() || made.value().isNull())
                return;
            m_preview = QPixmap::fromImage(std::move(made).value());
            m_previewMadeFor = key;
            update(previewRect());
        });
}

void TessaryScreenshotCard::changeEvent(QEvent* event)
{
    // The ground, the border and sample pictures take their colours and font from the widget.
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::FontChange || type == QEvent::StyleChange) {
        // elided compares text and width but not the font, so a width of -1 forces each line to be
        // cut again with the new metrics.
        for (ShownLine* line : {&m_shownTitle, &m_shownDetails, &m_shownFields})
            line->width = -1;
        // The key holds the ground colour but neither the font nor the other palette colours a
        // sample is drawn with, so only a new serial gets the sample redrawn.
        invalidatePreview();
    }
    QWidget::changeEvent(event);
}

void TessaryScreenshotCard::updateBorder()
{
    // The border is painted over the finished preview and is no part of its key, so selecting a
    // card repaints this area without rendering the picture again.
    update(previewRect().adjusted(-2, -2, 2, 2));
}

QMenu* TessaryScreenshotCard::makeMenu()
{
    auto* menu = new QMenu(this);
    // The menu deletes itself once closed, so a caller must not keep the pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* openAction = menu->addAction(m_openTitle);
    QPointer<TessaryScreenshotCard> self(this);
    connect(openAction, &QAction::triggered, menu, [self] {
        if (self)
            self->openFromMenu();
    });
    if (m_configured && m_offersRestore) {
        connect(menu->addAction(QStringLiteral("Restore")), &QAction::triggered, menu, [self] {
            // The card may show another capture by now.
            if (self && self->m_configured && self->m_offersRestore)
                emit self->restoreRequested();
        });
    }
    return menu;
}

void TessaryScreenshotCard::openFromMenu()
{
    // Checked when the entry is chosen, not when the menu was built: the card may have been reset
    // while the menu was open.
    if (m_configured)
        emit openRequested();
}

void TessaryScreenshotCard::accessibilityPerformPress()
{
    if (m_configured)
        emit selectRequested();
}

void TessaryScreenshotCard::accessibilityOpen()
{
    if (m_configured)
        emit openRequested();
}

const QString& TessaryScreenshotCard::elided(ShownLine& line, const QString& text, const QFont& font,
                                             int width)
{
    if (line.width != width || line.text != text) {
        line.text = text;
        line.width = width;
        line.shown = QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
    }
    return line.shown;
}

void TessaryScreenshotCard::paintMissingFile(QPainter& painter, const QRect& preview, const QColor& colour)
{
    constexpr int symbolSide = 24;
    constexpr int gap = 6;
    const QFont font = pixelFont(11, QFont::Medium);
    const QFontMetrics metrics(font);
    // Symbol, gap and text are centred as one block. With text 14 high the block is 44, so the
    // symbol starts 22 above the centre.
    const int height = symbolSide + gap + metrics.height();
    const QRect symbol(preview.center().x() - symbolSide / 2, preview.center().y() - height / 2, symbolSide,
                       symbolSide);
    painter.drawPixmap(symbol, style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(symbolSide));
    painter.setFont(font);
    painter.setPen(colour);
    // QRect::bottom() is the symbol's last pixel row, so the added 1 leads to the first row below
    // it before the gap is counted.
    const QRect textRect(preview.left() + 8, symbol.bottom() + 1 + gap, preview.width() - 16,
                         metrics.height());
    painter.drawText(textRect, Qt::AlignCenter,
                     metrics.elidedText(kMissingFileText.toString(), Qt::ElideRight, textRect.width()));
}

void TessaryScreenshotCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& colors = palette();
    const QColor text = colors.color(QPalette::WindowText);
    const QColor secondary = withOpacity(text, 0.5);
    const int w = width();
    const QRect preview = previewRect();
    const int h = preview.height();

    const qreal ratio = devicePixelRatioF();
    if (preview.isEmpty())
        return;
    const PreviewKey key = previewKey();
    // Covers keys that changed without invalidatePreview, such as after a resize, and samples,
    // which are first drawn here. An empty card has nothing to make and falls through to the empty
    // ground.
    if (m_previewMadeFor != key && (m_fixture || !m_image.isNull()))
        makePreview(key);
    if (m_previewMadeFor == key) {
        painter.drawPixmap(preview.topLeft(), m_preview);
    } else if (m_previewMadeFor && m_previewMadeFor->picture == key.picture) {
        // The same picture made for another size: stretched without smoothing until the new one comes.
        painter.drawPixmap(preview, m_preview);
    } else {
        painter.drawPixmap(preview.topLeft(),
                           CardPreviewPainting::emptyPicture(preview.size(), ratio, groundColour()));
    }
    if (m_missingFile)
        paintMissingFile(painter, preview, secondary);
    // Drawn after the preview and the missing-file sign, so it stays on top of both.
    painter.drawPixmap(preview.topLeft(),
                       CardPreviewPainting::border(preview.size(), ratio, m_selected ? 2.5 : 1.0,
                                                   m_selected ? kSelectedBorder : withOpacity(text, 0.1)));

    // Rows below the card's bottom edge are clipped by the widget itself.
    const QFont titleFont = pixelFont(13, QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(text);
    // The width stops 22 short of the edge whether or not there is a star. The star's box starts
    // at w - 17, which leaves 5 between them, and both are centred on h + 17.
    const QRect titleRect(0, h + 8, w - 22, 18);
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                     elided(m_shownTitle, m_title, titleFont, titleRect.width()));
    if (m_favorite) {
        // A five-pointed star in a 14 × 14 box.
        const QRectF box(w - 17, h + 10, 14, 14);
        QPolygonF star;
        for (int point = 0; point < 10; ++point) {
            // Even points lie on the outer radius, odd ones on the inner. The angle starts at
            // -90°, straight up, and advances 36° a step, so ten points close the circle.
            const double radius = point % 2 == 0 ? 7.0 : 2.9;
            const double angle = -M_PI / 2 + point * M_PI / 5;
            star << box.center() + QPointF(radius * std::cos(angle), radius * std::sin(angle));
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(kFavoriteStar);
        painter.drawPolygon(star);
    }
    const QFont small = pixelFont(10);
    painter.setFont(small);
    painter.setPen(secondary);
    const QRect detailsRect(0, h + 34, w, 16);
    painter.drawText(detailsRect, Qt::AlignLeft | Qt::AlignVCenter,
                     elided(m_shownDetails, m_details, small, w));
    // Matched fields and excerpt have fixed places, at h + 57 and h + 74. When one is empty its
    // row stays blank and the other does not move.
    if (!m_fields.isEmpty()) {
        painter.setPen(kMatchedFields);
        painter.drawText(QRect(0, h + 57, w, 14), Qt::AlignLeft | Qt::AlignVCenter,
                         elided(m_shownFields, m_fields, small, w));
    }
    if (!m_excerpt.isEmpty()) {
        painter.setFont(pixelFont(11));
        painter.setPen(secondary);
        // Two lines at most: the rectangle holds two.
        painter.drawText(QRect(0, h + 74, w, 32), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_excerpt);
    }
}

} // namespace tessary
