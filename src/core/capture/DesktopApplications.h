#pragma once

#include "core/capture/SourceApplication.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tessary {

// Names applications as the desktop does: by the desktop entry (.desktop file) whose program a process
// runs. The entry's localised name is the name and its desktop file id the identifier.
class DesktopApplications {
public:
    // folders: "applications" folders, the most important first (an entry shadows later ones of its id).
    explicit DesktopApplications(QStringList folders = standardFolders());

    // $XDG_DATA_HOME/applications, then the applications folder of each of $XDG_DATA_DIRS.
    static QStringList standardFolders();

    // The application of the desktop entry whose program is the process's executable (or its first
    // argument, for programs started through a link); nothing when no entry runs it.
    std::optional<SourceApplication> forProcess(qint64 pid);
    // forProcess, else the window's WM_CLASS (its class, else its instance name) as the name; nothing
    // when neither is known.
    std::optional<SourceApplication> forWindow(std::optional<qint64> pid, const QString& className,
                                               const QString& instanceName);

private:
    struct Entry {
        QString id;
        QString name;
        QString program; // canonical path
    };

    void reloadIfChanged();

    QStringList m_folders;
    QList<QDateTime> m_stamps;
    bool m_loaded = false;
    QList<Entry> m_entries;
};

} // namespace tessary
