#pragma once

#include <QString>

namespace tessary {

// Makes path a folder only this user can enter: missing folders (parents included) are created with
// mode 0700; an existing one owned by this user is narrowed to 0700. A symbolic link, a folder owned by
// another user or anything that is not a folder is refused. Throws SystemError carrying errno, with the
// system's text alone as its message.
void preparePrivateFolder(const QString& path);

} // namespace tessary
