#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tessary {

class ApplicationActivity;
class Clock;
class LibraryModel;

// Moving captures to the Trash and back, and deleting them for good: on request, and at the opening for
// captures trashed longer ago than the retention period. A trashed capture stays on disk and in the
// database, listed only in the Trash section, until it is deleted. Works through the model's store,
// writer, list and feedback; the model, the activity and the clock outlive it.
class LibraryCleanup : public QObject {
    Q_OBJECT

public:
    LibraryCleanup(LibraryModel& model, ApplicationActivity& activity, Clock& clock,
                   QObject* parent = nullptr);

    // Moves the listed captures among ids to the Trash (trashed) or back into the library, one after
    // another; samples and captures already where they are asked to go are skipped.
    void setTrashed(const QList<QString>& ids, bool trashed);
    void moveToTrash(const QList<QString>& ids) { setTrashed(ids, true); }
    // Deletes everything in the Trash for good, files included, then reads the library again. Refused
    // while a quit is accepted, a backup runs or another deletion runs.
    void emptyTrash();
    // Deletes the captures trashed longer ago than the retention period; done runs at the end, failed or
    // not.
    void purgeExpiredTrash(std::function<void()> done);

    bool cleaningLibrary() const { return m_cleaningLibrary; }
    void setCleaningLibrary(bool cleaning);

signals:
    void cleaningLibraryChanged();

private:
    LibraryModel& m_model;
    ApplicationActivity& m_activity;
    Clock& m_clock;
    bool m_cleaningLibrary = false;
};

} // namespace tessary
