#pragma once

#include "platform/posix/FileDescriptor.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>
#include <optional>
#include <stdexcept>

namespace tessary {

// Profiling mode: the application runs on a marked synthetic fixture library and records how late the
// main thread answers, one sample every 50 ms, into "main-responsiveness.csv" in the fixture folder.
class LibraryLiveProfile : public QObject {
    Q_OBJECT

public:
    // A profiling request that cannot be honoured; the message is the one start-up prints.
    class Refusal : public std::runtime_error {
    public:
        explicit Refusal(const QString& message)
            : std::runtime_error(message.toStdString())
        {}
    };

    // The fixture folder named by "--profile-library FOLDER" in arguments (the first such pair counts;
    // a relative path is taken from workingFolder), or nothing. Throws Refusal when the switch is last
    // or the folder has no "profile-fixture.json".
    static std::optional<QString> resolveFixtureRoot(const QStringList& arguments,
                                                     const QString& workingFolder);

    // The process's fixture root, fixed by the first call to setFixtureRoot (start-up makes it).
    static const std::optional<QString>& fixtureRoot();
    static void setFixtureRoot(std::optional<QString> root);

    explicit LibraryLiveProfile(QObject* parent = nullptr);
    ~LibraryLiveProfile() override;

    // Starts sampling when there is a fixture root; otherwise does nothing.
    void start();

private:
    void writeSample(double scheduledUptime);

    QThread m_sampler;
    FileDescriptor m_output;
};

} // namespace tessary
