#pragma once

#include "app/model/LibraryParts.h"
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <memory>

namespace tessary {

class ApplicationActivity;
class LibraryExport;
class SerialExecutor;
class SettingsStore;

// Verified backups of the open library, and restores of a backup into a new, separate library that the
// next launch opens. The open library is never replaced or changed. Both run away from the main thread
// and from the store's own queue, so the window and the library stay in use meanwhile. The library's
// parts, the activity and the settings outlive it.
class LibraryBackups : public QObject {
    Q_OBJECT

public:
    LibraryBackups(LibraryParts parts, LibraryExport& exports, ApplicationActivity& activity,
                   SettingsStore& settings, QObject* parent = nullptr);
    ~LibraryBackups() override;

    // Asks for a folder and writes a new backup folder into it; backingUp holds while it runs. A second
    // backup asked for meanwhile is dropped after its folder is chosen. done runs when this call has
    // nothing more to do.
    void backUpLibrary(std::function<void()> done = {});
    // Asks for a backup and for the folder to restore it into, verifies and copies it into a new library
    // folder there and chooses that library for the next launch; busy holds while it runs.
    void restoreBackup(std::function<void()> done = {});

    // The restored library chosen for this launch is not there: tells the user and offers the default
    // library instead, which the next launch then opens.
    void offerDefaultLibrary(const std::exception_ptr& failure);

private:
    LibraryParts m_parts;
    LibraryExport& m_exports;
    ApplicationActivity& m_activity;
    SettingsStore& m_settings;
    // Backups and restores run here, beside the store's queue.
    std::unique_ptr<SerialExecutor> m_work;
};

} // namespace tessary
