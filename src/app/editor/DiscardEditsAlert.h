#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tessary {

// Asks whether an editor's unsaved edits are to be discarded: Keep Editing (the default, also Escape) or
// Discard Edits. Opens over parent without blocking; answered is called once with the choice, then the
// alert deletes itself.
QMessageBox* openDiscardEditsAlert(QWidget* parent, const QString& question, const QString& detail,
                                   const QString& objectName, std::function<void(bool discard)> answered);

} // namespace tessary
