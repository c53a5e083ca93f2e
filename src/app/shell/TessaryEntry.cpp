#include "app/shell/TessaryEntry.h"

#include "app/shell/AppDelegate.h"
#include "app/shell/AppIcon.h"
#include "app/shell/InstanceActivation.h"
#include "app/shell/LibraryLiveProfile.h"
#include "core/image/ImageCodec.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/common/Error.h"
#include "platform/posix/PrivateFolder.h"
#include "platform/posix/ProcessFileLock.h"
#include "platform/posix/TerminationSignals.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <optional>

namespace tessary {
namespace {

// Exit statuses: a start that ends because another copy runs is a success; the others are not.
constexpr int kStartFailed = 1;
constexpr int kProfilingRefused = 2;

void printError(const QString& message)
{
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void showStartupAlert(const QString& informativeText)
{
    const QString title = QStringLiteral("Tessary could not start");
    QMessageBox alert(QMessageBox::Critical, title, title, QMessageBox::Ok);
    alert.setInformativeText(informativeText);
    alert.exec();
}

} // namespace

QString TessaryEntry::defaultLockFolder()
{
    return LibraryFolders::standard().applicationData;
}

QString TessaryEntry::reservationFailureText(const QString& systemText)
{
    return QStringLiteral("Could not reserve access to the library: ") + systemText;
}

int TessaryEntry::main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    try {
        LibraryLiveProfile::setFixtureRoot(
            LibraryLiveProfile::resolveFixtureRoot(arguments, QDir::currentPath()));
    } catch (const LibraryLiveProfile::Refusal& refusal) {
        printError(QString::fromStdString(refusal.what()));
        return kProfilingRefused;
    }
    const std::optional<QString>& fixtureRoot = LibraryLiveProfile::fixtureRoot();

    // A copy already running comes forward instead; this one ends before touching anything.
    if (!fixtureRoot && InstanceActivation::request(defaultLockFolder()))
        return 0;
    const QString lockFolder = fixtureRoot.value_or(defaultLockFolder());

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessary"));
    // Every window and dialog carries it, not only those the delegate makes.
    QApplication::setWindowIcon(appWindowIcon());

    std::optional<ProcessFileLock> lock;
    try {
        preparePrivateFolder(lockFolder);
        lock = ProcessFileLock::acquire(QDir(lockFolder).filePath(QStringLiteral("application.lock")));
    } catch (const SystemError& error) {
        showStartupAlert(reservationFailureText(error.message()));
        return kStartFailed;
    }
    if (!lock) {
        // Two copies started together: the one that lost the lock hands over.
        InstanceActivation::request(lockFolder);
        return 0;
    }

    std::unique_ptr<SettingsStore> settings;
    try {
        settings = std::make_unique<SettingsStore>(SettingsStore::defaultFilePath());
    } catch (const Error& error) {
        showStartupAlert(error.message());
        return kStartFailed;
    }
    if (const std::optional<QString>& aside = settings->damagedFilePath())
        printError(QStringLiteral("Tessary could not use its settings file; it was set aside as %1, and the "
                                  "settings start from their defaults.")
                       .arg(*aside));

    // The one place the operating system's services are made; everything else is given them.
    PlatformServices platform(PlatformServices::Parts{
        .imageDecoder = [](QByteArrayView bytes) { return ImageCodec::decode(bytes); },
    });
    AppDelegate delegate(*settings, ApplicationActivity::shared(), platform);
    // A request to end the process runs the quit flow instead of cutting it off.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &delegate,
                     &AppDelegate::requestTermination);
    InstanceActivationServer activation;
    QObject::connect(&activation, &InstanceActivationServer::activationRequested, &delegate,
                     &AppDelegate::showLibraryWindow);
    activation.listen(lockFolder);
    delegate.finishLaunching();
    return application.exec();
}

} // namespace tessary
