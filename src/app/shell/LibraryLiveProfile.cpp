#include "app/shell/LibraryLiveProfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <time.h>

namespace tessary {
namespace {

std::optional<QString> processFixtureRoot;

double uptimeSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The shortest text that reads back as the same double.
QByteArray shortest(double value)
{
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

std::optional<QString> LibraryLiveProfile::resolveFixtureRoot(const QStringList& arguments,
                                                              const QString& workingFolder)
{
    const qsizetype index = arguments.indexOf(QStringLiteral("--profile-library"));
    if (index < 0)
        return std::nullopt;
    if (index + 1 >= arguments.size())
        throw Refusal(QStringLiteral("--profile-library requires a fixture directory"));
    const QString root = QDir::cleanPath(QDir(workingFolder).absoluteFilePath(arguments[index + 1]));
    // Only the marker's existence counts; whatever stands there (a folder too) will do.
    if (!QFileInfo::exists(QDir(root).filePath(QStringLiteral("profile-fixture.json"))) &&
        !QFileInfo(QDir(root).filePath(QStringLiteral("profile-fixture.json"))).isSymLink())
        throw Refusal(QStringLiteral("Profiling requires an explicitly marked synthetic fixture library"));
    return root;
}

const std::optional<QString>& LibraryLiveProfile::fixtureRoot()
{
    return processFixtureRoot;
}

void LibraryLiveProfile::setFixtureRoot(std::optional<QString> root)
{
    processFixtureRoot = std::move(root);
}

LibraryLiveProfile::LibraryLiveProfile(QObject* parent)
    : QObject(parent)
{}

LibraryLiveProfile::~LibraryLiveProfile()
{
    m_sampler.quit();
    m_sampler.wait();
}

void LibraryLiveProfile::start()
{
    if (!processFixtureRoot || m_sampler.isRunning())
        return;
    // A new run replaces the samples of an earlier one.
    m_output =
        FileDescriptor::open(QDir(*processFixtureRoot).filePath(QStringLiteral("main-responsiveness.csv")),
                             FileDescriptor::Access::replacePrivate);
    if (m_output.isOpen() && m_output.writeOnce("time,delay_ms\n") != 14) {
        // Samples are still taken; they are just not kept.
    }

    // The ticks come from their own thread so a busy main thread cannot delay them; each posts one
    // small call to the main thread, whose waiting time is the sample.
    auto* ticker = new QTimer;
    ticker->setTimerType(Qt::PreciseTimer);
    ticker->setInterval(50);
    ticker->moveToThread(&m_sampler);
    QPointer<LibraryLiveProfile> self(this);
    const auto tick = [self] {
        const double scheduled = uptimeSeconds();
        QMetaObject::invokeMethod(
            qApp,
            [self, scheduled] {
                if (self)
                    self->writeSample(scheduled);
            },
            Qt::QueuedConnection);
    };
    connect(ticker, &QTimer::timeout, ticker, tick);
    connect(&m_sampler, &QThread::started, ticker, [ticker, tick] {
        ticker->start();
        tick();
    });
    connect(&m_sampler, &QThread::finished, ticker, &QObject::deleteLater);
    m_sampler.start(QThread::LowPriority);
}

void LibraryLiveProfile::writeSample(double scheduledUptime)
{
    const double delay = (uptimeSeconds() - scheduledUptime) * 1000.0;
    const double time =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (!m_output.isOpen())
        return;
    const QByteArray line = shortest(time) + ',' + shortest(delay) + '\n';
    // One write per line, unbuffered, so the file holds every sample however the process ends; a
    // failed write loses that sample only.
    [[maybe_unused]] const qint64 written = m_output.writeOnce(line);
}

} // namespace tessary
