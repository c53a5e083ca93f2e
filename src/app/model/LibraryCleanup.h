#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryParts.h"

#include <QList>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class ApplicationActivity;
class Clock;

// Moving captures to the Trash and back, and deleting them for good: on request, and at the opening for
// captures trashed longer ago than the retention period. A trashed capture stays on disk and in the
// database, listed only in the Trash section, until it is deleted. Works through the library's store,
// writer, list and feedback; they, the activity and the clock outlive it.
class LibraryCleanup : public QObject {
    Q_OBJECT

public:
    LibraryCleanup(LibraryParts parts, ApplicationActivity& activity, Clock& clock,
                   QObject* parent = nullptr);

    // Moves the listed captures among ids to the Trash (trashed) or back into the library, one after
    // another; samples and captures already where they are asked to go are skipped. A capture moved to
    // the Trash has its analysis cancelled first. The first failure stops the run: those moved so far
    // stay moved and the rest keep their state.
    void setTrashed(const QList<QString>& ids, bool trashed);
    void moveToTrash(const QList<QString>& ids) { setTrashed(ids, true); }
    // The visible captures that are selected, in their order, without samples and trashed captures.
    QList<LibraryItem> selectedItems() const;
    void trashSelectedItems();
    // After the user confirms: deletes for good the trashed capture with id, or the whole Trash, or
    // (previousVersions) the earlier edited versions of every capture; then reads the library and its
    // storage figures again. Refused without asking while a quit is accepted, a backup runs or another
    // clean-up runs.
    void confirmCleanup(const std::optional<QString>& id, bool previousVersions = false);
    void emptyTrash() { confirmCleanup(std::nullopt); }
    // Deletes the captures trashed longer ago than the retention period; done runs at the end, failed or
    // not.
    void purgeExpiredTrash(std::function<void()> done);

    bool cleaningLibrary() const { return m_cleaningLibrary; }
    void setCleaningLibrary(bool cleaning);

signals:
    void cleaningLibraryChanged();

private:
    struct TrashRun;
    void trashNext(const std::shared_ptr<TrashRun>& run);
    void endTrashRun(const std::shared_ptr<TrashRun>& run, const std::exception_ptr& failure);
    // After a clean-up whose records may be gone: the list, then the storage figures, then the focus.
    void afterCleanup();

    LibraryParts m_parts;
    ApplicationActivity& m_activity;
    Clock& m_clock;
    bool m_cleaningLibrary = false;
};

} // namespace tessary
