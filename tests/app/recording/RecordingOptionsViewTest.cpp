/*
 * Runs the options sheet against a real recorder on the test server. A test first brings the
 * recorder to the point where it waits for its options and then opens a sheet over it. From there
 * it works from either side: clicks and keys on the sheet are checked in the recorder's options
 * and phase, and changes made on the recorder are checked in the sheet's widgets. The recorder
 * must exist before the sheet, and the sheet is destroyed before the recorder's fixture is torn
 * down.
 */
#include "app/recording/RecordingOptionsView.h"
#include "app/recording/RecordingServiceFixture.h"

#include "core/recording/RecordingStream.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

using namespace tessary;
using namespace tessary::test;

namespace {

// The options sheet over a real recorder whose target has been chosen, the sheet on the test server.
class RecordingOptionsViewTest : public RecordingServiceTest {
protected:
    // The sheet was built over the base fixture's recorder, so it has to go first.
    void TearDown() override
    {
        sheet.reset();
        RecordingServiceTest::TearDown();
    }

    // The recorder waiting for its options, for a chosen target of that label and size.
    void askForOptions(const QString& label = QStringLiteral("Display"), QSize size = QSize(1366, 767))
    {
        // Tests call this in a loop; the recorder is made once and reused, so it must be idle
        // again before the next call.
        if (!service)
            makeService();
        RecordingSelector::Target target = displayTarget();
        target.label = label;
        target.capture.configuration.width = size.width();
        target.capture.configuration.height = size.height();
        service->start(CaptureService::Mode::display);
        // Answers the selection that the start asked for; the recorder asks for its options some
        // time later, hence the wait.
        selections.choose(target);
        ASSERT_TRUE(waitUntil([&] { return service->showOptions(); }));
    }

    // Without an argument the sheet gets an empty function as its source of microphones.
    void openSheet(RecordingOptionsView::Microphones microphones = {})
    {
        // The new sheet is constructed before the assignment destroys the old one, so in a loop
        // two sheets exist for a moment over the same recorder.
        sheet = std::make_unique<RecordingOptionsView>(*service, std::move(microphones));
        sheet->open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.get()));
    }

    // A click on the switch's box: the switch spans the sheet, its text only part of it.
    static void flip(QCheckBox* toggle)
    {
        QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(6, toggle->height() / 2));
    }

    // The picker's choices as "label=value".
    QStringList choices() const
    {
        // An entry whose value is empty or unset reads as "label=" with nothing after the sign.
        QStringList shown;
        for (int i = 0; i < sheet->microphonePicker()->count(); ++i)
            shown.append(sheet->microphonePicker()->itemText(i) + u'=' +
                         sheet->microphonePicker()->itemData(i).toString());
        return shown;
    }

    std::unique_ptr<RecordingOptionsView> sheet;
};

} // namespace

TEST_F(RecordingOptionsViewTest,
       TheSwitchesWriteTheRecordersOptionsAndThePickerListsTheSoundServersMicrophones)
{
    askForOptions();
    // Set before the sheet opens, so its switches have to start from these values. The microphone
    // is off but an identifier is stored that no attached device is expected to have.
    service->setOptions({.cursor = true, .microphoneID = QStringLiteral("earlier-choice")});
    openSheet([this] { return microphoneDevices(platform->audio()); });
    EXPECT_EQ(sheet->targetLabel()->text(), QStringLiteral("Display"));
    // The target is 767 high, yet the label shows 766: an odd size is brought down to an even one.
    EXPECT_EQ(sheet->dimensionsLabel()->text(),
              QStringLiteral("1366 \u00d7 766 \u2022 H.264 \u2022 30 fps target"));
    EXPECT_TRUE(sheet->cursorSwitch()->isChecked());
    EXPECT_FALSE(sheet->systemAudioSwitch()->isChecked());
    EXPECT_FALSE(sheet->microphoneSwitch()->isChecked());
    EXPECT_FALSE(sheet->microphoneRow()->isVisible());

    // Each click reaches the recorder's options at once, without waiting for the sheet to be
    // confirmed.
    flip(sheet->cursorSwitch());
    flip(sheet->systemAudioSwitch());
    EXPECT_FALSE(service->options().cursor);
    EXPECT_TRUE(service->options().systemAudio);
    EXPECT_FALSE(service->options().microphone);
    // Off, the microphone keeps the choice made earlier.
    EXPECT_EQ(service->options().microphoneID, QStringLiteral("earlier-choice"));

    const QList<MicrophoneDevice> devices = microphoneDevices(platform->audio());
    // Ends the test here if the list is empty, because the first device is indexed further down.
    ASSERT_FALSE(devices.isEmpty()) << "the test sound server offers a microphone";
    flip(sheet->microphoneSwitch());
    EXPECT_TRUE(service->options().microphone);
    ASSERT_TRUE(sheet->microphoneRow()->isVisible());
    // The default comes first with an empty value, then the devices in the order the sound server
    // lists them.
    QStringList expected{QStringLiteral("System default=")};
    for (const MicrophoneDevice& device : devices)
        expected.append(device.localizedName + u'=' + device.uniqueID);
    EXPECT_EQ(choices(), expected);
    // The earlier choice is not among them: the picker shows none rather than another microphone.
    EXPECT_EQ(sheet->microphonePicker()->currentIndex(), -1);

    // Choosing "System default" stores the empty text.
    QTest::keyClick(sheet->microphonePicker(), Qt::Key_Down);
    // With nothing selected (index -1), Down lands on index 0, the default. The next Down reaches
    // index 1, the first device, and Home goes back to index 0.
    EXPECT_EQ(sheet->microphonePicker()->currentText(), QStringLiteral("System default"));
    EXPECT_EQ(service->options().microphoneID, QString());
    QTest::keyClick(sheet->microphonePicker(), Qt::Key_Down);
    EXPECT_EQ(service->options().microphoneID, devices[0].uniqueID);
    QTest::keyClick(sheet->microphonePicker(), Qt::Key_Home);
    EXPECT_EQ(service->options().microphoneID, QString());

    // Picks the first device again, so that switching off has a real choice to preserve: the row
    // is hidden but the identifier stays.
    QTest::keyClick(sheet->microphonePicker(), Qt::Key_Down);
    flip(sheet->microphoneSwitch());
    EXPECT_FALSE(service->options().microphone);
    EXPECT_FALSE(sheet->microphoneRow()->isVisible());
    EXPECT_EQ(service->options().microphoneID, devices[0].uniqueID);
    // On again, the picker shows the stored choice.
    flip(sheet->microphoneSwitch());
    EXPECT_EQ(sheet->microphonePicker()->currentText(), devices[0].localizedName);
    // What the switches left stays with the recorder once the sheet has gone.
    sheet.reset();
    EXPECT_FALSE(service->options().cursor);
    EXPECT_TRUE(service->options().systemAudio);
    EXPECT_TRUE(service->options().microphone);
}

TEST_F(RecordingOptionsViewTest,
       WithoutMicrophonesOnlyTheSystemDefaultIsOfferedAndAMicrophonePluggedInShowsAtTheNextChange)
{
    askForOptions();
    // Captured by reference by the sheet's source below, so appending to it acts as plugging in a
    // device.
    QList<MicrophoneDevice> attached;
    int reads = 0;
    service->setOptions({.cursor = true, .microphone = true});
    openSheet([&] {
        ++reads;
        return attached;
    });
    EXPECT_EQ(choices(), QStringList{QStringLiteral("System default=")});
    EXPECT_EQ(sheet->microphonePicker()->currentIndex(), 0);

    // The markup and the ampersand in the name must come through to the picker unchanged.
    attached.append(MicrophoneDevice{.uniqueID = QStringLiteral("usb-headset"),
                                     .localizedName = QStringLiteral("<b>Headset</b> & Mic")});
    // The cursor switch has nothing to do with sound; any change of options makes the sheet read
    // the devices again. The number of reads is left open, so only an increase is required.
    const int before = reads;
    flip(sheet->cursorSwitch());
    EXPECT_GT(reads, before);
    EXPECT_EQ(choices(), (QStringList{QStringLiteral("System default="),
                                      QStringLiteral("<b>Headset</b> & Mic=usb-headset")}));
    // The default stays selected although the list has grown.
    EXPECT_EQ(sheet->microphonePicker()->currentIndex(), 0);
}

TEST_F(RecordingOptionsViewTest, EscapeAndCancelCancelTheRecordingAndReturnAndStartRecordingConfirmIt)
{
    // Each case performs one action on an open sheet and says whether it should start the
    // countdown or cancel.
    const struct {
        const char* name;
        std::function<void(RecordingOptionsView&)> act;
        bool confirms;
    } cases[] = {
        {"Escape", [](RecordingOptionsView& s) { QTest::keyClick(&s, Qt::Key_Escape); }, false},
        {"Cancel", [](RecordingOptionsView& s) { QTest::mouseClick(s.cancelButton(), Qt::LeftButton); },
         false},
        {"Return", [](RecordingOptionsView& s) { QTest::keyClick(&s, Qt::Key_Return); }, true},
        // The focused Cancel button does not take Return for itself.
        {"Return on Cancel",
         [](RecordingOptionsView& s) {
             s.cancelButton()->setFocus();
             QTest::keyClick(s.cancelButton(), Qt::Key_Return);
         },
         true},
        {"Return on a switch",
         [](RecordingOptionsView& s) {
             // Return must confirm the sheet and not be spent on the focused switch.
             s.systemAudioSwitch()->setFocus();
             QTest::keyClick(s.systemAudioSwitch(), Qt::Key_Return);
         },
         true},
        {"Start Recording",
         [](RecordingOptionsView& s) { QTest::mouseClick(s.startButton(), Qt::LeftButton); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both branches below leave the recorder idle, which lets the next case start from the
        // beginning.
        askForOptions();
        openSheet();
        // Key presses need the sheet to be the active window.
        sheet->activateWindow();
        c.act(*sheet);
        if (c.confirms) {
            // Confirming changes the phase before the action returns, while the countdown text
            // appears later and is waited for.
            EXPECT_EQ(service->phase(), RecordingService::Phase::preparing);
            ASSERT_TRUE(
                waitUntil([&] { return service->phaseText() == RecordingService::countdownPhase(3); }));
            EXPECT_FALSE(service->showOptions());
            EXPECT_FALSE(sheet->isVisible());
            // Cancelled during the countdown, before a recording begins.
            service->cancel();
            ASSERT_TRUE(backToIdle());
        } else {
            // Checked without waiting: a cancel from the sheet has taken full effect when the key
            // or click returns.
            EXPECT_EQ(service->phase(), RecordingService::Phase::idle);
            EXPECT_FALSE(service->showOptions());
            EXPECT_FALSE(service->target().has_value());
            EXPECT_FALSE(sheet->isVisible());
        }
    }
}

TEST_F(RecordingOptionsViewTest, AnErrorSetWhileTheSheetIsOpenShowsInRedAboveTheButtonsUntilItIsCleared)
{
    askForOptions();
    openSheet();
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    // Kept to show that the sheet grows for the error and shrinks back to exactly this height.
    const int height = sheet->height();

    // Contains markup on purpose: the label must show the tags as text instead of interpreting
    // them.
    const QString message = QStringLiteral("The device <b>hw:1</b> is busy. Try again, or pick another one.");
    service->setError(message);
    ASSERT_TRUE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->errorLabel()->text(), message);
    EXPECT_EQ(sheet->errorLabel()->textFormat(), Qt::PlainText);
    EXPECT_GT(sheet->height(), height);
    EXPECT_EQ(sheet->width(), RecordingOptionsView::kWidth);
    const QRect error = sheet->errorLabel()->geometry();
    EXPECT_LT(error.bottom(), sheet->cancelButton()->geometry().top());
    EXPECT_LE(error.bottom(), sheet->height());
    const QColor red = sheet->errorLabel()->palette().color(QPalette::WindowText);
    // Loose limits that accept different shades of red but neither grey nor a pale tint.
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 80);
    // An error alone does not end the wait for options; the sheet stays usable.
    EXPECT_TRUE(service->showOptions());

    service->clearError();
    EXPECT_FALSE(sheet->errorLabel()->isVisible());
    EXPECT_EQ(sheet->height(), height);
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(RecordingOptionsViewTest, TheTargetLabelTakesAtMostTwoLinesAndTheSheetStays500Wide)
{
    const QString words = QStringLiteral("Quarterly report draft ").repeated(12);
    // Has no spaces to wrap at, so the line has to be broken inside the word.
    const QString unbroken = QStringLiteral("https://example.org/") + QString(300, u'x');
    const struct {
        const char* name;
        QString label;
        // Left empty where the break depends on the font; such cases are checked by their
        // properties instead of their exact text.
        QString shown;
    } cases[] = {
        {"short", QStringLiteral("Terminal \u2014 <i>bash</i>"),
         QStringLiteral("Terminal \u2014 <i>bash</i>")},
        {"line breaks", QStringLiteral("Notes\nline two"), QStringLiteral("Notes line two")},
        {"many words", words, {}},
        {"one long word", unbroken, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        askForOptions(c.label);
        openSheet();
        QLabel* label = sheet->targetLabel();
        const QString shown = label->text();
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        // A short label appears as given, except that a line break in it becomes a space, so it
        // cannot use up a line.
        if (!c.shown.isEmpty()) {
            EXPECT_EQ(shown, c.shown);
        } else {
            // The label's text carries its own line break, so the split gives the lines as they
            // are shown.
            const QStringList lines = shown.split(u'\n');
            ASSERT_EQ(lines.size(), 2) << shown.toStdString();
            EXPECT_TRUE(lines[1].endsWith(u'\u2026'));
            // The first line is an unaltered beginning of the label; the cut falls in the second,
            // which ends in an ellipsis.
            EXPECT_TRUE(c.label.startsWith(lines[0]));
            // 48 pixels of the width are not available to text: 500 - 48 leaves 452 for a line.
            const int room = RecordingOptionsView::kWidth - 48;
            for (const QString& line : lines)
                EXPECT_LE(label->fontMetrics().horizontalAdvance(line), room) << line.toStdString();
        }
        EXPECT_EQ(sheet->width(), RecordingOptionsView::kWidth);
        EXPECT_LE(label->geometry().right(), sheet->width());
        EXPECT_LE(sheet->dimensionsLabel()->geometry().bottom(), sheet->height());
        // Returns the recorder to idle so that the next label can be asked for.
        service->cancel();
    }
}
