#pragma once

#include "platform/Clipboard.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

// xclip on the shared test server's CLIPBOARD selection: the other program in the clipboard tests.
namespace tessary::test::xclip {

// Puts the bytes on the clipboard as another program, offered under the one target, and returns once
// `watched` has counted the change (delivered through this thread's event loop). Throws
// std::runtime_error when xclip fails or the change never arrives.
void copy(const QByteArray& bytes, const QString& target, const Clipboard& watched);
void copyText(const QByteArray& text, const Clipboard& watched);

// What another program gets when it pastes the target; none when the clipboard does not offer it.
// This thread's events run meanwhile, so content of this process can be served.
std::optional<QByteArray> paste(const QString& target);

// The targets another program sees offered; empty when the clipboard is empty.
QStringList targets();

} // namespace tessary::test::xclip
