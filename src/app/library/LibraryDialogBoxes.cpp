/*
 * Asks the user through modal Qt dialogs and turns each outcome into a plain value: true or false
 * for a confirmation, a path or none for a chooser. Each method builds its dialog on the stack,
 * blocks in exec() and reads the answer before the dialog goes away. The parent window is looked
 * up anew for each dialog.
 */
#include "app/library/LibraryDialogBoxes.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>

namespace tessary {

LibraryDialogBoxes::LibraryDialogBoxes(std::function<QWidget*()> parent)
    : m_parent(std::move(parent))
{}

// Calling an empty std::function would throw, so the active window is used instead; that is null
// when the application has none.
QWidget* LibraryDialogBoxes::parent() const
{
    return m_parent ? m_parent() : QApplication::activeWindow();
}

bool LibraryDialogBoxes::confirm(const Confirmation& confirmation)
{
    // The message is too long for a dialog's title bar, which would cut it.
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Tessary"), confirmation.message,
                    QMessageBox::NoButton, parent());
    box.setObjectName(QStringLiteral("libraryConfirmation"));
    box.setInformativeText(confirmation.informativeText);
    QPushButton* action = box.addButton(confirmation.action, QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Cancel answers both Return and Escape, so the destructive action needs a deliberate choice.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == action;
}

std::optional<QString> LibraryDialogBoxes::chooseExportFile(const QString& suggestedName)
{
    QFileDialog dialog(parent());
    dialog.setObjectName(QStringLiteral("exportDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // The desktop folder may be unknown or not exist; the dialog then starts in the home folder.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    dialog.setDirectory(folder);
    dialog.selectFile(suggestedName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> LibraryDialogBoxes::chooseFolder(const QString& message)
{
    QFileDialog dialog(parent(), message);
    dialog.setObjectName(QStringLiteral("folderDialog"));
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    // A dismissed dialog and an empty choice both count as no answer, which also keeps
    // constFirst() off an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace tessary
