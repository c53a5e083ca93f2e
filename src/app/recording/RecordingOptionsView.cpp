/*
 * Lays out the options sheet and keeps it in step with the recorder. A user's change is written to
 * the recorder's options, and refresh() reads the recorder back into the widgets, both after a
 * switch is toggled and on each stateChanged. The buttons never close the sheet themselves: they
 * call the recorder, and refresh() closes the sheet once showOptions() is false. Each refresh ends
 * by fitting the height, since the target's lines, the microphone row and the error come and go.
 */
#include "app/recording/RecordingOptionsView.h"

#include "app/recording/RecordingService.h"
#include "app/widgets/WidgetColors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextLayout>
#include <QVBoxLayout>

namespace tessary {
namespace {

// Used for the layout's margins and again in refresh() for the target's text width, 500 - 2 * 24 =
// 452; the two must agree or the text is cut in the wrong place.
constexpr int kSheetMargin = 24;

// Window titles may hold line breaks and tabs; the label breaks its lines itself.
QString onOneLine(QString text)
{
    for (QChar& c : text) {
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return text;
}

// The text broken into at most two lines of that width, the second cut with an ellipsis when the rest
// does not fit; a word longer than a line is broken anywhere.
QString inTwoLines(const QString& whole, const QFont& font, int width)
{
    const QString text = onOneLine(whole);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Starts as the whole length, so if no line can be laid out the text counts as fitting and is
    // returned uncut.
    int firstEnd = int(text.size());
    if (first.isValid()) {
        first.setLineWidth(width);
        firstEnd = first.textStart() + first.textLength();
    }
    layout.endLayout();
    if (firstEnd >= text.size())
        return text;
    QString firstLine = text.left(firstEnd);
    // The space at which the line was broken still belongs to the first line: "Notes Draft" broken
    // after "Notes " becomes "Notes", a line break and "Draft".
    while (!firstLine.isEmpty() && firstLine.back().isSpace())
        firstLine.chop(1);
    // Only the first line is laid out; everything after it goes to the second, where the ellipsis
    // cuts what is too wide.
    return firstLine + u'\n' + QFontMetrics(font).elidedText(text.mid(firstEnd), Qt::ElideRight, width);
}

QLabel* optionsCaption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

RecordingOptionsView::RecordingOptionsView(RecordingService& recorder, Microphones microphones,
                                           QWidget* parent)
    : QDialog(parent)
    , m_recorder(recorder)
    , m_microphones(std::move(microphones))
{
    setObjectName(QStringLiteral("recordingOptionsSheet"));
    setWindowTitle(QStringLiteral("Record screen"));
    setWindowModality(Qt::WindowModal);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kSheetMargin, kSheetMargin, kSheetMargin, kSheetMargin);
    stack->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Record screen"), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.35);
    title->setFont(titleFont);
    stack->addWidget(title);

    // Window titles and application names: shown as they are, never as markup.
    m_target = new QLabel(this);
    m_target->setObjectName(QStringLiteral("recordingTarget"));
    m_target->setTextFormat(Qt::PlainText);
    // inTwoLines() has already placed the break; wrapping here as well could split the text into
    // more than two lines.
    m_target->setWordWrap(false);
    stack->addWidget(m_target);

    m_dimensions = optionsCaption(QString(), this);
    m_dimensions->setObjectName(QStringLiteral("recordingDimensions"));
    stack->addWidget(m_dimensions);

    m_cursor = new QCheckBox(QStringLiteral("Show cursor"), this);
    stack->addWidget(m_cursor);
    m_systemAudio = new QCheckBox(QStringLiteral("System audio"), this);
    stack->addWidget(m_systemAudio);
    // The sound server's monitor of the default output hears every program, this one included.
    stack->addWidget(
        optionsCaption(QStringLiteral("System audio includes audio from other apps, not just the "
                                      "selected window. Tessary's audio is included too."),
                       this));
    m_microphone = new QCheckBox(QStringLiteral("Microphone narration"), this);
    stack->addWidget(m_microphone);

    m_microphoneRow = new QWidget(this);
    auto* pickerRow = new QHBoxLayout(m_microphoneRow);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    auto* pickerLabel = new QLabel(QStringLiteral("Microphone"), m_microphoneRow);
    m_picker = new QComboBox(m_microphoneRow);
    m_picker->setObjectName(QStringLiteral("microphonePicker"));
    // A long device name is cut rather than widening the sheet.
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_picker->setMinimumContentsLength(12);
    pickerLabel->setBuddy(m_picker);
    pickerRow->addWidget(pickerLabel);
    pickerRow->addWidget(m_picker, 1);
    stack->addWidget(m_microphoneRow);

    stack->addWidget(optionsCaption(
        QStringLiteral(
            "A 3-second countdown starts after confirmation. To stop and save, click the recording "
            "icon in the tray, use the Stop Recording button beside a region's outline when space "
            "allows, or stop from the library's recording banner. Recordings are ordinary local "
            "files; protected recording is unavailable."),
        this));

    m_error = optionsCaption(QString(), this);
    m_error->setObjectName(QStringLiteral("recordingOptionsError"));
    m_error->setForegroundRole(QPalette::WindowText);
    setTextColor(m_error, QColor(215, 0, 21));
    stack->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    // Return always starts the recording, whichever button has the focus.
    m_cancel->setAutoDefault(false);
    m_start = new QPushButton(QStringLiteral("Start Recording"), this);
    m_start->setDefault(true);
    buttons->addWidget(m_cancel, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    buttons->addWidget(m_start, 0, Qt::AlignVCenter);
    stack->addLayout(buttons);

    // Each switch takes the recorder's current options, changes its own field and writes the whole
    // set back, so the other choices are kept.
    connect(m_cursor, &QCheckBox::toggled, this, [this](bool on) {
        RecordingOptions options = m_recorder.options();
        options.cursor = on;
        m_recorder.setOptions(options);
        refresh();
    });
    connect(m_systemAudio, &QCheckBox::toggled, this, [this](bool on) {
        RecordingOptions options = m_recorder.options();
        options.systemAudio = on;
        m_recorder.setOptions(options);
        refresh();
    });
    connect(m_microphone, &QCheckBox::toggled, this, [this](bool on) {
        RecordingOptions options = m_recorder.options();
        options.microphone = on;
        m_recorder.setOptions(options);
        refresh();
    });
    // activated comes only from the user's choice, not from fillPicker() setting the index, so
    // refilling never overwrites the chosen microphone. The item's data is the device's ID, empty
    // for the system default.
    connect(m_picker, &QComboBox::activated, this, [this](int index) {
        RecordingOptions options = m_recorder.options();
        options.microphoneID = m_picker->itemData(index).toString();
        m_recorder.setOptions(options);
    });
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_recorder.cancel(); });
    connect(m_start, &QPushButton::clicked, this, [this] { m_recorder.confirmOptions(); });
    // Connected only after all widgets exist, because refresh() uses nearly every one of them.
    connect(&m_recorder, &RecordingService::stateChanged, this, &RecordingOptionsView::refresh);

    setFixedWidth(kWidth);
    refresh();
}

void RecordingOptionsView::reject()
{
    // The base class is not called, so the sheet stays open until refresh() finds the options no
    // longer shown. An Escape that comes after that point cancels nothing.
    if (m_recorder.showOptions())
        m_recorder.cancel();
}

void RecordingOptionsView::refresh()
{
    if (!m_recorder.showOptions()) {
        // State changes go on arriving after the sheet has closed, once a second while recording;
        // the visibility check keeps done() from running and signalling finished again. done() is
        // called directly because reject() would ask the recorder to cancel. The result is
        // Rejected after a confirmed start too, so it cannot tell a start from a cancel.
        if (isVisible())
            done(QDialog::Rejected);
        return;
    }
    m_target->setText(inTwoLines(m_recorder.targetLabel(), m_target->font(), kWidth - 2 * kSheetMargin));
    m_dimensions->setText(m_recorder.dimensions());
    {
        // setChecked() emits toggled when the value changes, which would write the options back
        // and enter refresh() again. The blockers last to the end of this block, so all three
        // switches are set before any can signal.
        const QSignalBlocker cursor(m_cursor);
        const QSignalBlocker systemAudio(m_systemAudio);
        const QSignalBlocker microphone(m_microphone);
        m_cursor->setChecked(m_recorder.options().cursor);
        m_systemAudio->setChecked(m_recorder.options().systemAudio);
        m_microphone->setChecked(m_recorder.options().microphone);
    }
    m_microphoneRow->setVisible(m_recorder.options().microphone);
    // The devices are listed only while the row is shown, and anew at each refresh, so one plugged
    // in meanwhile appears at the next state change.
    if (m_recorder.options().microphone)
        fillPicker();
    const std::optional<QString>& error = m_recorder.error();
    m_error->setText(error.value_or(QString()));
    // A hidden label takes no room in the layout, so the sheet has no gap when there is no error.
    // This must come before fitHeight(), which measures what is visible.
    m_error->setVisible(error.has_value());
    fitHeight();
}

void RecordingOptionsView::fillPicker()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    // Carries an empty string as its data, so a recorder with no microphone chosen finds this
    // entry, index 0, in the lookup below.
    m_picker->addItem(QStringLiteral("System default"), QString());
    // Calling an empty std::function throws; without a source of microphones the picker offers the
    // system default alone.
    const QList<MicrophoneDevice> devices = m_microphones ? m_microphones() : QList<MicrophoneDevice>();
    for (const MicrophoneDevice& device : devices)
        m_picker->addItem(device.localizedName, device.uniqueID);
    // A microphone chosen earlier that is gone now is shown as no choice rather than as another one.
    m_picker->setCurrentIndex(m_picker->findData(m_recorder.options().microphoneID));
}

// Sets the height that the present contents need at the fixed width. The sheet both grows and
// shrinks, for instance when the microphone row is hidden again.
void RecordingOptionsView::fitHeight()
{
    QLayout* stack = layout();
    // Applies the texts and visibility just changed before measuring; otherwise the height could
    // come from the earlier layout.
    stack->activate();
    // Wrapped captions grow taller as they get narrower, so the height is asked for at kWidth; the
    // plain size hint may assume another width.
    const int height =
        stack->hasHeightForWidth() ? stack->totalHeightForWidth(kWidth) : stack->totalSizeHint().height();
    setFixedSize(kWidth, height);
}

} // namespace tessary
