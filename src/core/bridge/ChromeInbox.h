#pragma once

#include "core/bridge/ChromeBridge.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QString>
#include <QUuid>

// The capture inbox: the private folder in which the browser host and the running application exchange
// files. Every file of one exchange is named by the exchange's id in upper case followed by its kind's
// suffix.
namespace tessary::ChromeBridge {

// One kind of exchange file: the suffix after the id, and the most bytes its reader takes in.
struct InboxFileKind {
    QLatin1StringView suffix;
    qint64 readLimit;
};

// The page-capture request and the answers the host reads are records made from at most one 1 MiB message;
// this is far above any of them and bounds what a file planted in the folder makes a reader take in.
inline constexpr qint64 answerReadLimit = 8 * 1024 * 1024;

namespace InboxFile {
inline constexpr InboxFileKind image{QLatin1StringView(".png"), maximumCaptureBytes};
inline constexpr InboxFileKind request{QLatin1StringView(".json"), answerReadLimit};
inline constexpr InboxFileKind receipt{QLatin1StringView(".receipt"), answerReadLimit};
inline constexpr InboxFileKind preparation{QLatin1StringView(".prepare"), 4'096};
inline constexpr InboxFileKind key{QLatin1StringView(".key"), answerReadLimit};
inline constexpr InboxFileKind sealedCapture{QLatin1StringView(".protected"), maximumProtectedBytes};
inline constexpr InboxFileKind control{QLatin1StringView(".control"), 32'768};
inline constexpr InboxFileKind controlReply{QLatin1StringView(".control-reply"), answerReadLimit};
} // namespace InboxFile

// $XDG_DATA_HOME/Tessary/ChromeInbox (~/.local/share when unset); nothing is created.
QString inboxDirectory();
// Makes the folder, and any missing parent, private to this user (0700) and narrows it to 0700 again when
// it exists. A symbolic link or another user's folder at the path is refused. Throws SystemError.
void prepareInboxDirectory(const QString& folder);

// The path of an exchange file: the id's canonical upper-case text, then the suffix, inside folder.
QString fileURL(const QString& folder, const QUuid& id, QLatin1StringView suffix);

// Makes the whole file appear at once under its name, readable by this user only from its creation on.
// Throws SystemError.
void writeInboxFile(const QString& path, QByteArrayView data);

} // namespace tessary::ChromeBridge

namespace tessary {

// The bytes of an exchange file. The file is opened without following a symbolic link or waiting on a pipe,
// and its type and size are checked on what was opened: a link, a folder, a pipe or a file larger than limit
// fails with ChromeBridgeError "Invalid Chrome capture file.", as does one that grows past the limit while
// it is read. A file that is not there, or cannot be read, fails with the SystemError of the system.
QByteArray readChromeInboxFile(const QString& path, qint64 limit);

} // namespace tessary
