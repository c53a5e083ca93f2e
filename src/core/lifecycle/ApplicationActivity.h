#pragma once

#include <QHash>
#include <QLatin1StringView>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace tessary {

class ApplicationActivity;

// Keeps one registered operation of the gate open for as long as it lives, so work that goes on after
// the call that started it (on a worker thread, in a later continuation) still holds quitting off. It
// may be moved to and destroyed on any thread; the operation then ends on the gate's thread. A lease
// must not outlive its gate (the shared gate lives until the process ends).
class OperationLease {
public:
    OperationLease() = default;
    OperationLease(OperationLease&& other) noexcept;
    OperationLease& operator=(OperationLease&& other) noexcept;
    OperationLease(const OperationLease&) = delete;
    OperationLease& operator=(const OperationLease&) = delete;
    ~OperationLease();

    // Ends the operation now instead of at destruction.
    void release();
    bool isHeld() const noexcept { return m_gate != nullptr; }

private:
    friend class ApplicationActivity;
    OperationLease(ApplicationActivity* gate, const QUuid& key)
        : m_gate(gate)
        , m_key(key)
    {}

    ApplicationActivity* m_gate = nullptr;
    QUuid m_key;
};

// The record of work that quitting must not cut off, and the gate that decides whether a quit may
// begin. Long operations register under a complete sentence that tells the user what to wait for;
// a refused quit shows one of those sentences. Once a quit is accepted, new work is refused until
// the quit is called off. The gate only records and answers: it never waits for, cancels or ends
// anything. It belongs to the main thread; every member is called there.
class ApplicationActivity : public QObject {
    Q_OBJECT

public:
    // The names long operations register under.
    static constexpr QLatin1StringView libraryOpening{"Wait for the library to finish opening."};
    static constexpr QLatin1StringView folderImportSetup{"Wait for folder import setup to finish."};
    static constexpr QLatin1StringView chromeCaptureSaving{"Wait for the Chrome capture to finish saving."};
    static constexpr QLatin1StringView protectedChromeCaptureSaving{
        "Wait for the protected Chrome capture to finish saving."};
    static constexpr QLatin1StringView editedVideoSaving{"Wait for the edited video to finish saving."};
    static constexpr QLatin1StringView editedScreenshotSaving{
        "Wait for the edited screenshot to finish saving."};
    static constexpr QLatin1StringView searchIndexRebuilding{
        "Wait for the search index to finish rebuilding."};
    static constexpr QLatin1StringView libraryOperation{"Wait for the library operation to finish."};
    static constexpr QLatin1StringView protectedUnlocking{"Wait for Protected to finish unlocking."};
    static constexpr QLatin1StringView protectedOperation{"Wait for the Protected operation to finish."};
    static constexpr QLatin1StringView screenshotEditorOpen{
        "Save or close the screenshot editor before quitting."};
    static constexpr QLatin1StringView videoEditorOpen{"Save or close the video editor before quitting."};
    static constexpr QLatin1StringView analysisQueueing{"Wait for analysis to be queued."};
    // The reason the quitting side passes while a recording runs.
    static constexpr QLatin1StringView recordingRunning{"Finish or cancel the recording before quitting."};
    // The answer to every quit request after one was accepted.
    static constexpr QLatin1StringView alreadyQuitting{"Tessary is already preparing to quit."};

    // An independent gate; the application uses shared().
    explicit ApplicationActivity(QObject* parent = nullptr);

    // The one gate of the process, created on first use (from any thread) and kept until the end.
    static ApplicationActivity& shared();

    // True from an accepted quit until cancelQuit.
    bool isTerminating() const noexcept { return m_isTerminating; }
    // The operations in flight, each under a fresh key; names need not be unique.
    const QHash<QUuid, QString>& operations() const noexcept { return m_operations; }

    // Registers an operation and answers its key, which the caller must pass to endOperation on
    // every path. Answers nullopt, registering nothing, while terminating.
    std::optional<QUuid> beginOperation(const QString& name);
    // A key that is not registered changes nothing.
    void endOperation(const QUuid& key);
    // Runs operation registered under name and ends the registration when it returns or throws
    // (the exception goes on to the caller). While terminating, operation is dropped unrun.
    void runOperation(const QString& name, const std::function<void()>& operation);
    // The same for an operation that starts work it does not wait for: the registration lasts until
    // the lease it is given is destroyed, wherever the operation hands it on to.
    void runOperation(const QString& name, const std::function<void(OperationLease)>& operation);

    // The smallest registered name in plain (code point, not localised, case-sensitive) order
    // after canonical composition, so the refusal does not depend on the order of registration.
    // Operations registered under a name in yielding are passed over.
    std::optional<QString> firstOperationName(const QSet<QString>& yielding = {}) const;

    // Asks to begin quitting; reason is the caller's own text that already forbids it, and operations
    // registered under a name in yielding do not hold the quit off. Answers the refusal text, or nullopt
    // when the quit has begun and new work is refused.
    std::optional<QString> requestQuit(const std::optional<QString>& reason = std::nullopt,
                                       const QSet<QString>& yielding = {});
    // Calls a begun quit off; the registered operations stay as they are.
    void cancelQuit();

signals:
    // After every change of isTerminating or operations.
    void changed();

private:
    bool m_isTerminating = false;
    QHash<QUuid, QString> m_operations;
};

} // namespace tessary
