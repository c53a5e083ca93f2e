/*
 * Tests the update controller on its own, with a scripted updater in place of the real one, so no
 * network, signature or clock takes part. The fixture builds a controller from a bundle of build
 * settings and counts the updaters made, the change notices and the activations of the
 * application. Starting the controller makes the updater and leaves a pointer to it in the
 * fixture, so a test must call start before it drives the updater. From then on values flow back
 * through the updater's signals, and tests compare what the controller shows with what was
 * signalled.
 */
#include "core/update/UpdateController.h"

#include "core/lifecycle/ApplicationActivity.h"
#include "core/update/UpdateError.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Thirty-two bytes give 44 base64 characters ending in one padding sign. The rows with damaged
// keys cut or split this text.
const QString kKey = QString::fromLatin1(QByteArray(32, '\x07').toBase64());
const QString kBase = QStringLiteral("https://updates.tessary.example/tessary/");

// The updater as the controller sees it, driven by the test: it keeps the settings it is given unless
// told to refuse them, and fails its start when told to.
class ScriptedUpdater : public Updater {
public:
    // A failing start is counted too, but it throws before the can-check signal, so the controller
    // hears of no change. A good start ends by signalling that checks are possible.
    void start() override
    {
        ++starts;
        if (failStart)
            throw UpdateError(UpdateErrorCode::badKey);
        setCanCheck(true);
    }
    // Counts the call and leaves canCheck alone; a test that needs a check under way sets that
    // itself.
    void checkForUpdates() override { ++checks; }
    bool canCheckForUpdates() const override { return canCheck; }
    bool automaticallyChecksForUpdates() const override { return automaticChecks; }
    // A refusal changes nothing and sends no signal, so a controller that showed the requested
    // value instead of the updater's would be caught.
    void setAutomaticallyChecksForUpdates(bool automatic) override
    {
        if (refuseSettings)
            return;
        automaticChecks = automatic;
        emit automaticallyChecksForUpdatesChanged(automatic);
    }
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool automatic) override
    {
        if (refuseSettings)
            return;
        automaticDownloads = automatic;
        emit automaticallyDownloadsUpdatesChanged(automatic);
    }
    // The value is stored before the signal goes out, so a receiver that asks canCheckForUpdates()
    // already gets the new one.
    void setCanCheck(bool value)
    {
        canCheck = value;
        emit canCheckForUpdatesChanged(value);
    }

    bool failStart = false;
    bool refuseSettings = false;
    bool canCheck = false;
    // Starts on while downloads start off, so a test can tell that each value reached its own
    // property.
    bool automaticChecks = true;
    bool automaticDownloads = false;
    int starts = 0;
    int checks = 0;
};

// A bundle that passes the controller's checks for the stable channel. The feed address is derived
// from the channel, giving the base plus "stable/appcast.xml", so the two agree until a test
// changes one of them.
UpdateBundle releaseBundle(const QString& channel = QStringLiteral("stable"))
{
    return UpdateBundle{.channel = channel,
                        .publicKey = kKey,
                        .feedURL = kBase + channel + QStringLiteral("/appcast.xml"),
                        .shortVersion = QStringLiteral("1.0"),
                        .buildVersion = QStringLiteral("4"),
                        .feedBase = kBase,
                        .websiteBase = {},
                        .feedbackRecipient = {}};
}

class UpdateControllerTest : public ::testing::Test {
protected:
    // Creates the controller without starting it. The environment's functions point back into the
    // fixture, so the controller must not outlive the test.
    std::unique_ptr<UpdateController> makeController(UpdateBundle bundle, QStringList arguments = {},
                                                     bool profiling = false)
    {
        auto controller = std::make_unique<UpdateController>(UpdateController::Environment{
            .bundle = std::move(bundle),
            .makeUpdater =
                [this](UpdaterDelegate&) {
                    ++updatersMade;
                    auto updater = std::make_unique<ScriptedUpdater>();
                    // Copied when the updater is made, so a test has to set failStart before it
                    // starts the controller.
                    updater->failStart = failStart;
                    // The local variable hides the member, hence this->. Ownership goes to the
                    // controller with the return, so the pointer is good only as long as that
                    // controller lives.
                    this->updater = updater.get();
                    return updater;
                },
            .profiling = [profiling] { return profiling; },
            .arguments = std::move(arguments),
            .activity = &activity,
            .activateApplication = [this] { ++activations; },
        });
        // Attached after construction, so the count covers notices from start onwards.
        controller->onChange = [this] { ++changes; };
        return controller;
    }

    ApplicationActivity activity;
    // Null until a start gets as far as making an updater; a later controller's updater replaces
    // it.
    ScriptedUpdater* updater = nullptr;
    bool failStart = false;
    int updatersMade = 0;
    int changes = 0;
    int activations = 0;
};

// One edit to a good bundle and the status text that start must end with.
struct BuildCase {
    const char* name;
    std::function<void(UpdateBundle&)> change;
    QString status;
};

void PrintTo(const BuildCase& build, std::ostream* out)
{
    *out << build.name;
}

class UpdateBuildSettingsTest : public UpdateControllerTest,
                                public ::testing::WithParamInterface<BuildCase> {};

// These two stand before the table because it copies them while the file's globals are
// initialised, in the order they are written.
const QString kDisabled = QString(UpdateController::kDisabledStatus);
const QString kIncomplete = QString(UpdateController::kIncompleteStatus);

// A channel that is missing or not exactly "stable" or "test" turns updates off. With a known
// channel, a wrong key or feed address makes the build incomplete. Keys of 31, 32 and 33 bytes all
// take 44 base64 characters, so the text's length cannot tell them apart and the decoded length
// has to be checked. Qt's lenient base64 decoding skips line breaks and accepts missing padding,
// so those rows demand a stricter test. The feed must match its channel's address character for
// character.
const BuildCase buildCases[] = {
    {"NoChannel", [](UpdateBundle& b) { b.channel.reset(); }, kDisabled},
    {"ChannelInOtherCase", [](UpdateBundle& b) { b.channel = QStringLiteral("Stable"); }, kDisabled},
    {"OtherChannel", [](UpdateBundle& b) { b.channel = QStringLiteral("beta"); }, kDisabled},
    {"KeyOf31Bytes",
     [](UpdateBundle& b) { b.publicKey = QString::fromLatin1(QByteArray(31, 'k').toBase64()); }, kIncomplete},
    {"KeyOf33Bytes",
     [](UpdateBundle& b) { b.publicKey = QString::fromLatin1(QByteArray(33, 'k').toBase64()); }, kIncomplete},
    {"KeyWithTrailingLineBreak", [](UpdateBundle& b) { b.publicKey = kKey + QStringLiteral("\n"); },
     kIncomplete},
    {"KeyWithLineBreakInside",
     [](UpdateBundle& b) { b.publicKey = kKey.left(20) + QStringLiteral("\n") + kKey.mid(20); }, kIncomplete},
    {"KeyWithoutPadding", [](UpdateBundle& b) { b.publicKey = kKey.chopped(1); }, kIncomplete},
    {"NoKey", [](UpdateBundle& b) { b.publicKey.reset(); }, kIncomplete},
    {"FeedWithTrailingSlash", [](UpdateBundle& b) { *b.feedURL += QStringLiteral("/"); }, kIncomplete},
    {"FeedInOtherCase", [](UpdateBundle& b) { b.feedURL = b.feedURL->toUpper(); }, kIncomplete},
    {"FeedOneCharacterOff",
     [](UpdateBundle& b) { b.feedURL = b.feedURL->replace(QStringLiteral(".xml"), QStringLiteral(".xmk")); },
     kIncomplete},
    {"FeedOfTheOtherChannel", [](UpdateBundle& b) { b.feedURL = kBase + QStringLiteral("test/appcast.xml"); },
     kIncomplete},
    {"NoFeed", [](UpdateBundle& b) { b.feedURL.reset(); }, kIncomplete},
    {"Stable", [](UpdateBundle&) {}, QString(UpdateController::kRunningStatus)},
    {"Test",
     [](UpdateBundle& b) {
         // Both have to change: the row with the other channel's feed shows that a mismatch is
         // refused.
         b.channel = QStringLiteral("test");
         b.feedURL = kBase + QStringLiteral("test/appcast.xml");
     },
     QString(UpdateController::kTestChannelStatus)},
};

INSTANTIATE_TEST_SUITE_P(Builds, UpdateBuildSettingsTest, ::testing::ValuesIn(buildCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(UpdateBuildSettingsTest, StartEndsInTheStateTheBuildSettingsAllow)
{
    // A fresh bundle for each row, so one row's edit cannot leak into the next.
    UpdateBundle bundle = releaseBundle();
    GetParam().change(bundle);
    auto controller = makeController(bundle);
    controller->start();

    EXPECT_EQ(controller->status(), GetParam().status);
    // Derived from the expected status: each text other than these two belongs to a started
    // updater.
    const bool runs = GetParam().status != kDisabled && GetParam().status != kIncomplete;
    EXPECT_EQ(controller->available(), runs);
    EXPECT_EQ(controller->controller() != nullptr, runs);
    EXPECT_EQ(updatersMade, runs ? 1 : 0);
    // Off and incomplete builds never tell the menu; a started one tells it of the can-check value at once
    // and when it changes, and of the start.
    EXPECT_EQ(changes, runs ? 3 : 0);
    EXPECT_EQ(controller->canCheck(), runs);
}

TEST_F(UpdateControllerTest, TheBrowserHostAndTheProfilingModeStartNothing)
{
    // The bundle is complete, so the argument alone keeps the updater from being made here, and
    // the profiling flag alone does so below.
    auto host =
        makeController(releaseBundle(), {QStringLiteral("tessary"), QStringLiteral("--chrome-native-host")});
    host->start();
    auto profile = makeController(releaseBundle(), {}, true);
    profile->start();
    EXPECT_EQ(updatersMade, 0);
    for (const auto* controller : {host.get(), profile.get()}) {
        EXPECT_EQ(controller->status(), kDisabled);
        EXPECT_FALSE(controller->available());
    }
    EXPECT_EQ(changes, 0);
}

TEST_F(UpdateControllerTest, AFailedStartSaysWhyAndIsNotRetried)
{
    failStart = true;
    auto controller = makeController(releaseBundle());
    controller->start();
    EXPECT_EQ(controller->status(),
              QStringLiteral("Could not start updates: ") + UpdateError(UpdateErrorCode::badKey).message());
    EXPECT_FALSE(controller->available());
    // The updater's controller stays in place after the failure; availability is what tells users
    // of this class that it does not work.
    EXPECT_NE(controller->controller(), nullptr);
    // One fewer than after a good start, because the updater threw before it could signal that
    // checks are possible.
    EXPECT_EQ(changes, 2);
    // A second start must neither make another updater nor start the first one again.
    controller->start();
    EXPECT_EQ(updatersMade, 1);
    EXPECT_EQ(updater->starts, 1);
}

TEST_F(UpdateControllerTest, AnAnnouncedUpdateLeadsTheMenuUntilItsFlowEnds)
{
    auto controller = makeController(releaseBundle());
    controller->start();
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Check for Updates\u2026"));
    // Drops the notices of the start, so the counts below belong to the announcement.
    changes = 0;

    // The two versions differ so that the test can tell which one is shown: the display version
    // 2.1, not 9.
    controller->userDriverWillHandleShowingUpdate(
        true, {.version = QStringLiteral("9"), .displayVersion = QStringLiteral("2.1")});
    const QString available =
        QStringLiteral("Version 2.1 is available. Open the update to install or view release notes.");
    EXPECT_EQ(controller->pendingVersion(), QStringLiteral("2.1"));
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Update Available (2.1)\u2026"));
    EXPECT_EQ(controller->status(), available);
    EXPECT_EQ(changes, 1);

    // The null exception pointer means the cycle ended without an error.
    controller->didFinishUpdateCycle(UpdateCheck::scheduled, nullptr);
    EXPECT_EQ(controller->status(), available) << "a clean cycle end keeps the availability text";
    EXPECT_EQ(changes, 1);

    // Ending the session clears the version and the menu title but leaves the status text, which
    // changes with the next cycle end.
    controller->userDriverWillFinishUpdateSession();
    EXPECT_EQ(controller->pendingVersion(), std::nullopt);
    EXPECT_EQ(controller->menuTitle(), QStringLiteral("Check for Updates\u2026"));
    EXPECT_EQ(controller->status(), available);
    EXPECT_EQ(changes, 2);

    // The same clean end as before now replaces the text, because no update is pending any more.
    controller->didFinishUpdateCycle(UpdateCheck::scheduled, nullptr);
    EXPECT_EQ(controller->status(), QString(UpdateController::kCheckFinishedStatus));
    // An error's own message takes the place of the finished text, after the prefix "Update check:
    // ".
    controller->didFinishUpdateCycle(UpdateCheck::userInitiated,
                                     std::make_exception_ptr(UpdateError(UpdateErrorCode::badSignature)));
    EXPECT_EQ(controller->status(),
              QStringLiteral("Update check: The update feed's signature is not valid."));
    EXPECT_EQ(changes, 2) << "cycle ends do not touch the menu";
    EXPECT_TRUE(controller->supportsGentleScheduledUpdateReminders());
    EXPECT_FALSE(controller->standardUserDriverShouldHandleShowingScheduledUpdate(true));
    EXPECT_FALSE(controller->standardUserDriverShouldHandleShowingScheduledUpdate(false));
}

TEST_F(UpdateControllerTest, TheSettingsMirrorWhatTheUpdaterTakes)
{
    auto controller = makeController(releaseBundle());
    // This choice is dropped rather than kept for later: after the start the value is true, as the
    // updater has it.
    controller->setAutomaticChecks(false);
    EXPECT_EQ(updatersMade, 0) << "nothing exists to change before the start";
    controller->start();
    EXPECT_TRUE(controller->automaticChecks()) << "the updater's value arrives at once";
    EXPECT_FALSE(controller->automaticDownloads());

    controller->setAutomaticDownloads(true);
    EXPECT_TRUE(controller->automaticDownloads());
    controller->setAutomaticChecks(false);
    EXPECT_FALSE(controller->automaticChecks());

    // From here the updater ignores requests. The controller must go on showing false, since its
    // value follows the updater's signal and not the request.
    updater->refuseSettings = true;
    controller->setAutomaticChecks(true);
    EXPECT_FALSE(controller->automaticChecks());

    changes = 0;
    // A change of the can-check value alone sends one notice, which lets the menu enable or
    // disable its entry.
    updater->setCanCheck(false);
    EXPECT_FALSE(controller->canCheck());
    EXPECT_EQ(changes, 1);
}

TEST_F(UpdateControllerTest, ACheckRunsOnlyWhenItCanAndNeverWhileQuitting)
{
    auto idle = makeController(releaseBundle({}));
    // This controller was never started and so has no updater; the call must do nothing, not even
    // bring the application forward.
    idle->checkNow();
    EXPECT_EQ(activations, 0);

    auto controller = makeController(releaseBundle());
    controller->start();
    updater->setCanCheck(false);
    controller->checkNow();
    EXPECT_EQ(updater->checks, 0);

    updater->setCanCheck(true);
    // An empty answer means that the quit may go ahead, so the activity now counts as quitting.
    // The updater could check at this point, which leaves the quit as the reason for the refusal.
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    controller->checkNow();
    EXPECT_EQ(updater->checks, 0);
    // Without this the last check would be refused as well.
    activity.cancelQuit();

    // Called by name through Qt's meta-object system, so the method must stay invokable under this
    // name. Renaming it would still compile and then fail here.
    QMetaObject::invokeMethod(controller.get(), "checkForUpdates");
    EXPECT_EQ(updater->checks, 1);
    // The one activation belongs to the check that ran; the refused calls before it brought
    // nothing forward.
    EXPECT_EQ(activations, 1);
}

TEST_F(UpdateControllerTest, TheVersionLabelMarksEachMissingValueOnItsOwn)
{
    struct Case {
        std::optional<QString> version;
        std::optional<QString> build;
        QString label;
    };
    const Case cases[] = {
        {QStringLiteral("1.4"), QStringLiteral("88"), QStringLiteral("1.4 (88)")},
        {std::nullopt, QStringLiteral("88"), QStringLiteral("\u2014 (88)")},
        {QStringLiteral("1.4"), std::nullopt, QStringLiteral("1.4 (\u2014)")},
        {std::nullopt, std::nullopt, QStringLiteral("\u2014 (\u2014)")},
    };
    for (const Case& c : cases) {
        UpdateBundle bundle;
        bundle.shortVersion = c.version;
        bundle.buildVersion = c.build;
        EXPECT_EQ(makeController(bundle)->versionLabel(), c.label);
    }
}

// A build nobody configured still says which version it is, not "— (—)".
TEST_F(UpdateControllerTest, TheBuiltProgramNamesItsVersionAndBuild)
{
    const UpdateBundle& built = UpdateBundle::built();
    ASSERT_TRUE(built.shortVersion.has_value());
    ASSERT_TRUE(built.buildVersion.has_value());
    // This is the dash that the label puts in place of a missing value.
    EXPECT_FALSE(makeController(built)->versionLabel().contains(QChar(0x2014)));
}

} // namespace
