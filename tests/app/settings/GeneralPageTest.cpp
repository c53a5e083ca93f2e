/*
 * Drives the settings sections for starting at login, for updates and for feedback with real
 * clicks, and checks both the widgets and what lies behind them. The login tests work on a real
 * autostart entry below XDG_CONFIG_HOME: the section writes or removes it, or a test writes it and
 * the section has to show its state. The update tests put a scripted updater behind a real
 * controller, so signals travel from the updater to the view and clicks travel back. The feedback
 * tests collect the addresses that would be opened and choose whether opening succeeds.
 */
#include "app/settings/FeedbackSettingsSection.h"
#include "app/settings/LoginItemSettings.h"
#include "app/settings/UpdateSettingsView.h"

#include "app/shell/InProcessHome.h"
#include "core/update/UpdateBundle.h"
#include "core/update/UpdateController.h"
#include "platform/FileManager.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/WidgetClicks.h"
#include "support/XServer.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

// Takes the addresses the desktop would open, in place of a browser.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // The desktop services call this slot by its name, "open", so it has to stay a slot of a
    // Q_OBJECT class and keep that name.
    void open(const QUrl& url) { opened.append(url); }
};

namespace {

// The variable is read at each call, so the path follows whatever configuration folder is set at
// that moment.
QString autostartFolder()
{
    return qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/autostart");
}

QString entryPath()
{
    return autostartFolder() + QLatin1Char('/') + LoginItemService::kEntryName;
}

// An existing entry is replaced as a whole, because opening for writing alone truncates it. The
// file is closed when the helper returns, so a section that reads the entry afterwards finds all
// of it. A failed ASSERT leaves just this helper, not the calling test.
void writeEntry(const QByteArray& content)
{
    QDir().mkpath(autostartFolder());
    QFile file(entryPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Runs the toggle's change as the user does and waits for its end; the toggle is off limits meanwhile.
void flip(LoginItemSettings& section)
{
    // The click is aimed at the indicator, and the delay keeps it apart from the one before: some
    // tests flip twice in a row, and two quick clicks could count as a double click.
    QTest::mouseClick(section.toggle(), Qt::LeftButton, {}, onIndicator(section.toggle()),
                      singleClickDelay());
    // The change is still under way when the click returns. These two checks have to come before
    // the wait below, which lets it finish.
    EXPECT_TRUE(section.updating());
    EXPECT_FALSE(section.toggle()->isEnabled());
    // Waits for the end of the change, whether it succeeded or failed, so callers check the
    // outcome themselves.
    ASSERT_TRUE(waitUntil([&] { return !section.updating(); }));
    EXPECT_TRUE(section.toggle()->isEnabled());
}

// Gives the value of the first Exec line, or an empty string when the file cannot be opened or has
// no such line. "Exec=/usr/bin/elsewhere" gives "/usr/bin/elsewhere", as the five characters of
// "Exec=" are cut off.
QString exec(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("Exec="))
            return QString::fromUtf8(line.mid(5));
    }
    return {};
}

TEST(LoginItemSettingsTest, LaunchAtLoginWritesAnEntryThatStartsThisProgramAndRemovesIt)
{
    // Declared before the section, so it is destroyed after it.
    InProcessHome home;
    LoginItemSettings section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_FALSE(section.toggle()->isChecked());

    flip(section);
    EXPECT_EQ(section.status(), LoginItemStatus::enabled);
    EXPECT_TRUE(section.toggle()->isChecked());
    // The written value is read back through execProgram, so the check is on the program it names
    // and not on how the line spells it.
    EXPECT_EQ(LoginItemService::execProgram(exec(entryPath())), QCoreApplication::applicationFilePath());
    EXPECT_TRUE(QFileInfo(LoginItemService::execProgram(exec(entryPath()))).isExecutable());
    EXPECT_FALSE(section.errorLine()->isVisible());

    // The second flip turns the setting off, which must remove the file itself and not just mark
    // the entry as disabled.
    flip(section);
    EXPECT_FALSE(QFile::exists(entryPath()));
    EXPECT_EQ(section.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(section.toggle()->isChecked());
}

TEST(LoginItemSettingsTest, AnAutostartFolderThatCannotBeWrittenShowsTheErrorUntilAChangeSucceeds)
{
    InProcessHome home;
    QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
    // A plain file stands where the autostart folder should be, so the folder cannot be made and
    // no entry can be written in it. The configuration folder is created first because the
    // blocking file needs a place to lie.
    QFile blocker(autostartFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LoginItemSettings section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));

    flip(section);
    ASSERT_TRUE(section.error().has_value());
    EXPECT_FALSE(section.error()->isEmpty());
    EXPECT_TRUE(section.errorLine()->isVisible());
    EXPECT_EQ(section.errorLine()->text(), *section.error());
    // Reads just the red part of the line's text colour, which has to be 0xd7, or 215.
    EXPECT_EQ(section.errorLine()->palette().color(QPalette::WindowText).red(), 0xd7);
    EXPECT_EQ(section.status(), LoginItemStatus::notRegistered);
    EXPECT_FALSE(section.toggle()->isChecked()) << "the toggle shows what the service then reports";

    // With the blocking file gone, the next flip can create the folder. It starts from an
    // unchecked toggle again, so it is another attempt to turn the setting on.
    ASSERT_TRUE(QFile::remove(autostartFolder()));
    flip(section);
    EXPECT_EQ(section.error(), std::nullopt);
    EXPECT_FALSE(section.errorLine()->isVisible());
    EXPECT_TRUE(section.toggle()->isChecked());
}

TEST(LoginItemSettingsTest, AnEntryMadeElsewhereShowsItsState)
{
    // "on" is the expected state of the toggle; "approval" says whether the caption and the button
    // about the desktop's switch are shown. An entry of this program that the desktop has switched
    // off is both: on, and waiting for approval.
    struct Case {
        const char* name;
        QByteArray content;
        bool on;
        bool approval;
    };
    // Made by the service's own execValue, so the entries count as this program's wherever the
    // test binary lies.
    const QByteArray self = LoginItemService::execValue(QCoreApplication::applicationFilePath()).toUtf8();
    const Case cases[] = {
        {"another program's", "[Desktop Entry]\nExec=/usr/bin/elsewhere\n", false, false},
        {"unreadable", "garbage", false, false},
        {"ours, switched off by the desktop", "[Desktop Entry]\nHidden=true\nExec=" + self + "\n", true,
         true},
        {"ours", "[Desktop Entry]\nExec=" + self + "\n", true, false},
    };
    InProcessHome home;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry is replaced before a new section is built, so each case starts from the file
        // alone and not from what an earlier section had read.
        writeEntry(c.content);
        LoginItemSettings section;
        section.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
        EXPECT_EQ(section.toggle()->isChecked(), c.on);
        EXPECT_EQ(section.approvalCaption()->isVisible(), c.approval);
        EXPECT_EQ(section.approvalButton()->isVisible(), c.approval);
        EXPECT_FALSE(section.errorLine()->isVisible());
    }
}

// Gives the keyboard focus to an X window, this program's or another's.
void focusWindow(WId window)
{
    QProcess focus;
    focus.setProcessEnvironment(XServer::shared()->processEnvironment());
    // Sets the input focus directly on the X server, which needs no window manager to be running.
    focus.start(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QString::number(window)});
    ASSERT_TRUE(focus.waitForFinished());
    ASSERT_EQ(focus.exitCode(), 0);
}

TEST(LoginItemSettingsTest, AnApprovalGivenElsewhereShowsWhenTheUserComesBack)
{
    InProcessHome home;
    const QByteArray self = LoginItemService::execValue(QCoreApplication::applicationFilePath()).toUtf8();
    // Starts from an entry of this program that is switched off, so the approval caption is there
    // to disappear later.
    writeEntry("[Desktop Entry]\nHidden=true\nExec=" + self + "\n");
    LoginItemSettings section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // The program has to be active once before it can lose the focus. Without this step the later
    // return might not be a change of state at all.
    focusWindow(section.winId());
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    EXPECT_TRUE(section.approvalCaption()->isVisible());

    // The user goes to the desktop's settings and allows the entry there.
    test::XClient desktop(XServer::shared()->display());
    // The window belongs to a separate X connection, so focusing it makes Qt report this program
    // as no longer active.
    const auto settings = desktop.createWindow({.geometry = QRect(700, 100, 200, 150), .title = "Startup"});
    focusWindow(settings);
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    // The same entry without its Hidden line, written while the program is inactive, as the
    // desktop's settings would do it.
    writeEntry("[Desktop Entry]\nExec=" + self + "\n");
    EXPECT_TRUE(section.approvalCaption()->isVisible()) << "nothing is read while the user is away";

    focusWindow(section.winId());
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    // There is no further wait here: the section must have read the entry again by the time the
    // program is seen to be active.
    EXPECT_EQ(section.status(), LoginItemStatus::enabled);
    EXPECT_FALSE(section.approvalCaption()->isVisible());
    EXPECT_FALSE(section.approvalButton()->isVisible());
    EXPECT_TRUE(section.toggle()->isChecked());
}

TEST(LoginItemSettingsTest, AnEntrySwitchedOffByTheDesktopLeadsToTheAutostartFolder)
{
    InProcessHome home;
    // Another way for a desktop to switch an entry off. It has to lead to the same status as
    // Hidden=true.
    writeEntry("[Desktop Entry]\nX-GNOME-Autostart-enabled=false\nExec=" +
               LoginItemService::execValue(QCoreApplication::applicationFilePath()).toUtf8() + "\n");
    UrlRecorder recorder;
    // Opening a file address now calls the recorder's slot, so no file manager starts and the
    // address can be compared.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &recorder, "open");
    LoginItemSettings section;
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_EQ(section.status(), LoginItemStatus::requiresApproval);
    EXPECT_EQ(section.approvalCaption()->text(), QString(LoginItemSettings::kApprovalCaption));
    QTest::mouseClick(section.approvalButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    // The handler applies to the whole process, so it is taken away as soon as the one click is
    // done.
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl::fromLocalFile(autostartFolder())});

    // Turning it on again writes an entry the desktop starts.
    flip(section);
    // A switched-off entry counts as on, so the flip before this one removed it. This one writes a
    // fresh entry without the desktop's switch.
    flip(section);
    EXPECT_EQ(section.status(), LoginItemStatus::enabled);
    EXPECT_FALSE(section.approvalCaption()->isVisible());
}

// The updater as the settings see it, driven by the test.
class ScriptedUpdater : public Updater {
public:
    // Checks become possible only with the start, and the signal sent from setCanCheck is how
    // listeners learn of it.
    void start() override { setCanCheck(true); }
    // Counts the requests and does nothing else, so a test can tell that one click asked once.
    void checkForUpdates() override { ++checks; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    void setAutomaticallyChecksForUpdates(bool automatic) override
    {
        // A refusal keeps the old value and sends no signal, so the view gets no notice and has to
        // put its toggle back by itself.
        if (refuse)
            return;
        // The value is stored before the signal goes out, so a listener that asks the updater
        // again gets the new one.
        automaticChecks = automatic;
        emit automaticallyChecksForUpdatesChanged(automatic);
    }
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool automatic) override
    {
        automaticDownloads = automatic;
        emit automaticallyDownloadsUpdatesChanged(automatic);
    }
    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }

    // The starting values give the view a mixed state: downloads are on but automatic checks are
    // off, so the download toggle has to appear checked and disabled at once.
    bool canCheck = false;
    bool automaticChecks = false;
    bool automaticDownloads = true;
    bool refuse = false;
    int checks = 0;
};

// A bundle with channel, key, feed and both versions filled in, unlike the nearly empty one of the
// development build. The feed address is made from the same base as feedBase, so it lies below it.
UpdateBundle releaseBundle()
{
    const QString base = QStringLiteral("https://updates.tessary.example/tessary/");
    return UpdateBundle{.channel = QStringLiteral("stable"),
                        .publicKey = QString::fromLatin1(QByteArray(32, 'k').toBase64()),
                        .feedURL = base + QStringLiteral("stable/appcast.xml"),
                        .shortVersion = QStringLiteral("1.4"),
                        .buildVersion = QStringLiteral("88"),
                        .feedBase = base,
                        .websiteBase = {},
                        .feedbackRecipient = {}};
}

TEST(UpdateSettingsViewTest, ADevelopmentBuildShowsEveryUpdateControlDisabled)
{
    // Only feedBase is filled in. Without a channel, a key and a feed the controls stay disabled,
    // even though the controller is started like any other.
    UpdateController updates(
        {.bundle = UpdateBundle{.feedBase = QStringLiteral("https://updates.example.org/tessary/")}});
    updates.start();
    UpdateSettingsView section(updates);
    // A dash stands for each of the two missing versions, the short one and the build in brackets.
    EXPECT_EQ(section.versionValue()->text(), QStringLiteral("\u2014 (\u2014)"));
    EXPECT_FALSE(section.automaticChecksToggle()->isEnabled());
    EXPECT_FALSE(section.automaticDownloadsToggle()->isEnabled());
    EXPECT_FALSE(section.checkButton()->isEnabled());
    EXPECT_EQ(section.checkButton()->text(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_EQ(section.statusLine()->text(), QStringLiteral("Updates are disabled in development builds."));
    const QList<QLabel*> labels = section.findChildren<QLabel*>();
    // The host in the text comes from the bundle's feedBase. Just the beginning is compared, so
    // the rest of the wording may change.
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](const QLabel* label) {
        return label->text().startsWith(
            QStringLiteral("Checks contact updates.example.org. Screenshots, OCR text"));
    }));
}

TEST(UpdateSettingsViewTest, TheControlsFollowTheUpdater)
{
    // Filled in by the factory below. The controller receives the unique_ptr and owns the updater,
    // so this pointer may be used only after the factory has run and while the controller lives.
    ScriptedUpdater* updater = nullptr;
    UpdateController updates({.bundle = releaseBundle(), .makeUpdater = [&](UpdaterDelegate&) {
                                  auto made = std::make_unique<ScriptedUpdater>();
                                  updater = made.get();
                                  return made;
                              }});
    UpdateSettingsView section(updates);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    // The view is built before the updater starts, so the enabled check button below shows that it
    // follows later changes and not just the state at construction.
    updates.start();
    EXPECT_EQ(section.versionValue()->text(), QStringLiteral("1.4 (88)"));
    EXPECT_TRUE(section.automaticChecksToggle()->isEnabled());
    EXPECT_FALSE(section.automaticChecksToggle()->isChecked());
    EXPECT_TRUE(section.automaticDownloadsToggle()->isChecked());
    EXPECT_FALSE(section.automaticDownloadsToggle()->isEnabled()) << "without automatic checks";
    EXPECT_TRUE(section.checkButton()->isEnabled());
    EXPECT_EQ(section.statusLine()->text(),
              QStringLiteral("Updates install when you quit, or when you choose to restart."));

    QTest::mouseClick(section.automaticChecksToggle(), Qt::LeftButton, {},
                      onIndicator(section.automaticChecksToggle()), singleClickDelay());
    EXPECT_TRUE(section.automaticChecksToggle()->isChecked());
    EXPECT_TRUE(section.automaticDownloadsToggle()->isEnabled());
    // From here on the updater ignores changes to automatic checks. The click below tries to turn
    // them off, and the toggle must end up checked as before.
    updater->refuse = true;
    QTest::mouseClick(section.automaticChecksToggle(), Qt::LeftButton, {},
                      onIndicator(section.automaticChecksToggle()), singleClickDelay());
    EXPECT_TRUE(section.automaticChecksToggle()->isChecked())
        << "a change the updater does not take springs back";

    QTest::mouseClick(section.checkButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    EXPECT_EQ(updater->checks, 1);
    updater->setCanCheck(false);
    EXPECT_FALSE(section.checkButton()->isEnabled());
    // The two versions differ on purpose: the button and the status line must show the display
    // version, 2.1, and not 90.
    updates.noteUpdateAvailable({.version = QStringLiteral("90"), .displayVersion = QStringLiteral("2.1")});
    EXPECT_EQ(section.checkButton()->text(), QStringLiteral("Update Available (2.1)\u2026"));
    EXPECT_EQ(section.statusLine()->text(),
              QStringLiteral("Version 2.1 is available. Open the update to install or view release notes."));
}

// The desktop's opener in place of a browser: takes the addresses and answers as told.
class AddressOpener final : public FileManager {
public:
    // The answer given to open(); a test sets it to false to act out a desktop without a browser.
    bool opens = true;
    QList<QUrl> opened;

    // Answers that it failed, as the feedback tests have no use for showing an item.
    void showItem(const QString&, std::function<void(bool)> done) override { done(false); }
    void open(const QUrl& url, std::function<void(bool)> done) override
    {
        // The address is recorded whatever the answer, so a failed opening still adds to the list.
        // The answer comes before open() returns, so tests need no wait.
        opened.append(url);
        done(opens);
    }
};

class FeedbackSettingsTest : public ::testing::Test {
protected:
    AddressOpener recorder;
    // The versions contain a space, a plus sign and an ampersand, which would change the meaning
    // of a query if they were not escaped.
    UpdateBundle bundle{.shortVersion = QStringLiteral("1.2 beta"),
                        .buildVersion = QStringLiteral("7+1&x"),
                        .websiteBase = QStringLiteral("https://www.tessary.example/"),
                        .feedbackRecipient = QStringLiteral("the Tessary developers")};
};

TEST_F(FeedbackSettingsTest, TheContactFormCarriesTheKindAndTheVersions)
{
    // No url means that no form address can be made from the bundle.
    struct Case {
        const char* name;
        std::function<void(UpdateBundle&)> change;
        QString kind;
        std::optional<QString> url;
    };
    // In the first case the space becomes %20, the plus sign %2B and the ampersand %26, so "7+1&x"
    // is written as "7%2B1%26x". The last three cases give no address: a scheme other than https,
    // an empty base, and a base with a space in its host.
    const Case cases[] = {
        {"both versions", [](UpdateBundle&) {}, QStringLiteral("bug"),
         QStringLiteral(
             "https://www.tessary.example/?feedback=bug&version=1.2%20beta&build=7%2B1%26x#contact")},
        {"no versions",
         [](UpdateBundle& b) {
             // A missing version is sent as the word "unknown"; the parameter is not left out.
             b.shortVersion.reset();
             b.buildVersion.reset();
         },
         QStringLiteral("suggestion"),
         QStringLiteral(
             "https://www.tessary.example/?feedback=suggestion&version=unknown&build=unknown#contact")},
        {"a plain web address",
         [](UpdateBundle& b) { b.websiteBase = QStringLiteral("http://www.tessary.example/"); },
         QStringLiteral("bug"), std::nullopt},
        {"no address", [](UpdateBundle& b) { b.websiteBase.clear(); }, QStringLiteral("bug"), std::nullopt},
        {"not an address", [](UpdateBundle& b) { b.websiteBase = QStringLiteral("https://exa mple/"); },
         QStringLiteral("bug"), std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case changes a copy, so no case sees the changes of another.
        UpdateBundle changed = bundle;
        c.change(changed);
        const std::optional<QUrl> url = FeedbackSettingsSection::contactFormURL(changed, c.kind);
        // The fully encoded form keeps the escapes in the text; the default form would turn some
        // of them back into plain characters.
        EXPECT_EQ(url ? std::optional(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.url) << c.name;
    }
}

TEST_F(FeedbackSettingsTest, TheButtonsOpenTheFormAndAFailureSaysWhereToGo)
{
    FeedbackSettingsSection section(&recorder, bundle);
    section.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&section));
    EXPECT_FALSE(section.errorLine()->isVisible());
    QTest::mouseClick(section.suggestionButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    ASSERT_EQ(recorder.opened.size(), 1);
    EXPECT_TRUE(recorder.opened.first().toString().contains(QStringLiteral("feedback=suggestion")));

    // The fixture's bundle changes after the section was built from it, and the next click must go
    // by the new value. An ftp base gives no form address, so nothing reaches the opener and the
    // count stays at 1.
    bundle.websiteBase = QStringLiteral("ftp://www.tessary.example/");
    QTest::mouseClick(section.bugButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    EXPECT_EQ(recorder.opened.size(), 1);
    EXPECT_TRUE(section.openError());
    EXPECT_TRUE(section.errorLine()->isVisible());
    EXPECT_EQ(
        section.errorLine()->text(),
        QStringLiteral("Could not open your browser. Visit www.tessary.example and choose Contact Us."));

    // With a usable base the next click succeeds and has to clear the earlier error.
    bundle.websiteBase = QStringLiteral("https://www.tessary.example/");
    QTest::mouseClick(section.bugButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    EXPECT_EQ(recorder.opened.size(), 2);
    EXPECT_FALSE(section.errorLine()->isVisible());

    // No browser took the address: the same line says where to go.
    recorder.opens = false;
    // This failure comes from the opener and not from the address: the list grows to 3 and the
    // error line shows all the same.
    QTest::mouseClick(section.bugButton(), Qt::LeftButton, {}, QPoint(), singleClickDelay());
    EXPECT_EQ(recorder.opened.size(), 3);
    EXPECT_TRUE(section.errorLine()->isVisible());

    // A section may be built without an opener; asking for the form then counts as a failed
    // opening. The method is called directly because this section is never shown.
    FeedbackSettingsSection withoutOpener(nullptr, bundle);
    withoutOpener.openContactForm(QStringLiteral("bug"));
    EXPECT_TRUE(withoutOpener.openError());
}

} // namespace

#include "GeneralPageTest.moc"
