/*
 * Builds the inspector's section contents and wires their controls. SourceLinkRow and
 * RecordingDetails read their item once, in the constructor, so a changed item needs a new widget;
 * CategoryRow and RecognisedTextSection start without one and are filled through showCategory and
 * showItem, which may be called repeatedly. User actions leave as signals for the owner to carry
 * out, except that SourceLinkRow opens its link itself through QDesktopServices.
 */
#include "app/inspector/InspectorSections.h"
#include "app/widgets/WidgetColors.h"

#include "app/inspector/InspectorIcons.h"
#include "app/inspector/InspectorStyles.h"
#include "app/inspector/InspectorTexts.h"
#include "app/widgets/AppAccentColor.h"
#include "core/ai/ScreenshotCategory.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

QIcon copyIcon(const QColor& color)
{
    return inspectorIcon(InspectorSymbol::copy, color);
}

} // namespace

SourceLinkRow::SourceLinkRow(const LibraryItem& item, QWidget* parent)
    : QWidget(parent)
    , m_link(new QLabel(this))
    , m_copy(new InspectorIconButton(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    auto* badge = new QLabel(this);
    badge->setPixmap(
        inspectorIcon(InspectorSymbol::globe, inspectorSecondaryColor(palette())).pixmap(16, 16));
    badge->setContentsMargins(8, 8, 8, 8);
    badge->setAutoFillBackground(true);
    // A palette is a value, so the tint is put into a copy and set back on this badge alone.
    // Window is the role that autoFillBackground paints with.
    QPalette badgePalette = badge->palette();
    badgePalette.setColor(QPalette::Window, withOpacity(appAccentColor(badgePalette), 0.07));
    badge->setPalette(badgePalette);
    row->addWidget(badge);

    // The stored address and the text shown are kept apart: the tooltip and the copy button use
    // the stored one, the label the text from sourceLinkText. A missing address becomes an empty
    // string.
    const QString stored = item.sourceURL.value_or(QString());
    const QString text = InspectorTexts::sourceLinkText(item);
    m_link->setWordWrap(true);
    m_link->setToolTip(stored);
    // Room for two wrapped lines plus 2 pixels: with a line spacing of 15 the label is at most 32
    // high. Longer text does not make the row grow; the tooltip still has the stored address.
    m_link->setMaximumHeight(2 * m_link->fontMetrics().lineSpacing() + 2);
    // Only a web address with a host is offered as a link; any other address is just its text.
    if (const std::optional<QUrl> target = InspectorTexts::openableSourceURL(item)) {
        m_isLink = true;
        const QColor accent = appAccentColor(palette());
        m_link->setTextFormat(Qt::RichText);
        // The text is escaped because the label reads it as rich text, where an & or < in an
        // address would be taken for markup. Both values go into one arg() call, so a "%1" inside
        // the text is not replaced in turn. The href is a mere placeholder that the handler below
        // ignores.
        m_link->setText(
            QStringLiteral("<a href=\"open\" style=\"color:%1; text-decoration:none\">%2 \u2197</a>")
                .arg(accent.name(), text.toHtmlEscaped()));
        m_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        m_link->setCursor(Qt::PointingHandCursor);
        // The lambda holds its own copy of the URL, since both the item reference and the local
        // optional may be gone by the time of a click.
        connect(m_link, &QLabel::linkActivated, this, [url = *target] { QDesktopServices::openUrl(url); });
    } else {
        m_link->setTextFormat(Qt::PlainText);
        m_link->setText(text);
        m_link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    row->addWidget(m_link, 1);

    m_copy->setIcon(copyIcon(palette().color(QPalette::ButtonText)));
    m_copy->setAccessibleName(QStringLiteral("Copy source URL"));
    m_copy->setToolTip(QStringLiteral("Copy source URL"));
    connect(m_copy, &QToolButton::clicked, this, [this, stored] { emit copyRequested(stored); });
    row->addWidget(m_copy);
}

CategoryRow::CategoryRow(QWidget* parent)
    : QWidget(parent)
    , m_picker(new QComboBox(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(secondaryLabel(QStringLiteral("Category"), 11, this));
    row->addStretch(1);
    // Filled before the signal is connected: adding the first entry moves the current index from
    // -1 to 0, which would otherwise be announced as a choice. Until showCategory is called the
    // picker thus stands on the first category.
    for (ScreenshotCategory category : allScreenshotCategories)
        m_picker->addItem(screenshotCategoryTitle(category));
    m_picker->setFixedWidth(165);
    m_picker->setAccessibleName(QStringLiteral("Category"));
    row->addWidget(m_picker);
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Two cases stay silent: a change made by showCategory, and index -1, which means that no
        // entry is selected and there is no title to report.
        if (!m_showing && index >= 0)
            emit categoryPicked(m_picker->itemText(index));
    });
}

// Selects the entry whose title matches exactly, case included. findText gives -1 for an unknown
// category, and setting -1 clears the selection: from entry 2, an unknown name leaves the picker
// blank. The signal handler runs inside setCurrentIndex, so raising m_showing just around that
// call is enough to keep it quiet.
void CategoryRow::showCategory(const QString& category)
{
    const int index = m_picker->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (m_picker->currentIndex() == index)
        return;
    m_showing = true;
    m_picker->setCurrentIndex(index);
    m_showing = false;
}

RecognisedTextSection::RecognisedTextSection(bool expanded, QWidget* parent)
    : QWidget(parent)
{
    // Header and content are made without a parent; the layouts of the disclosure adopt them
    // further down. The header has to be complete by then, because the disclosure takes its height
    // from the label's size hint in its constructor.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(7);
    auto* title = new QLabel(QStringLiteral("Extracted text"), header);
    title->setFont(inspectorFont(12, QFont::DemiBold));
    headerRow->addWidget(title);
    auto* badge = secondaryLabel(QStringLiteral("On-device"), 10, header);
    badge->setContentsMargins(5, 2, 5, 2);
    badge->setAutoFillBackground(true);
    QPalette badgePalette = badge->palette();
    badgePalette.setColor(QPalette::Window, withOpacity(inspectorSecondaryColor(badgePalette), 0.07));
    badge->setPalette(badgePalette);
    headerRow->addWidget(badge);

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 12, 0, 0);
    stack->setSpacing(12);
    m_main = secondaryLabel({}, 12, content);
    // Recognised text can contain anything, so it is shown literally and not examined for markup.
    m_main->setTextFormat(Qt::PlainText);
    m_main->setWordWrap(true);
    m_main->setTextInteractionFlags(Qt::TextSelectableByMouse);
    stack->addWidget(m_main);
    m_copy = new QPushButton(copyIcon(appAccentColor(palette())), QStringLiteral("Copy text"), content);
    m_copy->setFlat(true);
    m_copy->setCursor(Qt::PointingHandCursor);
    setTextColor(m_copy, appAccentColor(palette()));
    stack->addWidget(m_copy, 0, Qt::AlignLeft);
    m_status = secondaryLabel({}, 10, content);
    m_status->setTextFormat(Qt::PlainText);
    stack->addWidget(m_status);
    m_retry = new InspectorActionButton(QStringLiteral("Retry Local OCR"), false, content);
    stack->addWidget(m_retry, 0, Qt::AlignLeft);

    m_disclosure = new InspectorDisclosure(header, content, expanded, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_disclosure);

    connect(m_disclosure, &InspectorDisclosure::toggled, this, &RecognisedTextSection::expandedChanged);
    // m_text is read at the click, not at the connection, so the button hands out the text of the
    // latest showItem.
    connect(m_copy, &QPushButton::clicked, this, [this] { emit copyTextRequested(m_text); });
    connect(m_retry, &QPushButton::clicked, this, &RecognisedTextSection::retryRequested);
}

// With text, the main label shows it and the status line below gives the state. Without text, the
// state moves up into the main label, and the copy button and status line are hidden so that it
// does not appear twice. The retry button follows recognitionFailed alone, so it can stand beside
// existing text.
void RecognisedTextSection::showItem(const LibraryItem& item)
{
    m_text = item.text;
    const bool hasText = !item.text.isEmpty();
    m_main->setText(hasText ? item.text : item.ocrStatus);
    m_copy->setVisible(hasText);
    m_status->setText(item.ocrStatus);
    m_status->setVisible(hasText);
    m_retry->setVisible(InspectorTexts::recognitionFailed(item));
}

RecordingDetails::RecordingDetails(const LibraryItem& item, QWidget* parent)
    : QWidget(parent)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    form->setContentsMargins(0, 0, 0, 0);
    const auto yesNo = [](bool value) { return value ? QStringLiteral("Yes") : QStringLiteral("No"); };
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Duration"), InspectorTexts::duration(item.duration)},
        {QStringLiteral("System audio"), yesNo(item.systemAudio)},
        {QStringLiteral("Microphone"), yesNo(item.microphone)},
    };
    for (const auto& [label, text] : rows) {
        auto* value = new QLabel(text, this);
        value->setFont(inspectorFont(12));
        form->addRow(secondaryLabel(label, 12, this), value);
        // Keeps the label widget rather than its text, so value() reports what is on screen. The
        // order is that of the rows above.
        m_values.append({label, value});
    }
    stack->addLayout(form);
    // Without an interruption no label is made and m_interruption stays null, which callers of
    // interruption() must check.
    if (item.interruption) {
        m_interruption = new QLabel(*item.interruption, this);
        m_interruption->setTextFormat(Qt::PlainText);
        m_interruption->setWordWrap(true);
        m_interruption->setFont(inspectorFont(11));
        setTextColor(m_interruption, QColor(255, 149, 0));
        stack->addWidget(m_interruption);
    }
    auto* note = secondaryLabel(QStringLiteral("Recordings are not sent to OCR or AI."), 11, this);
    note->setWordWrap(true);
    stack->addWidget(note);
}

// Compares exactly, case included: "Duration" finds its row, "duration" does not. An unknown label
// gives a null string.
QString RecordingDetails::value(const QString& label) const
{
    for (const auto& [name, value] : m_values) {
        if (name == label)
            return value->text();
    }
    return {};
}

} // namespace tessary
