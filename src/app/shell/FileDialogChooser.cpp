/*
 * Runs each question as a blocking QFileDialog that starts in the home folder, asking for the
 * parent window anew each time.
 */
#include "app/shell/FileDialogChooser.h"

#include <QDir>
#include <QFileDialog>

namespace tessary {

FileDialogChooser::FileDialogChooser(std::function<QWidget*()> parent)
    : m_parent(std::move(parent))
{}

QStringList FileDialogChooser::chooseImageFiles(const QString& message)
{
    const QString filter = QStringLiteral("Images (%1)").arg(kImportableImagePatterns.join(QLatin1Char(' ')));
    // An empty std::function throws when called, hence the test; a cancelled dialog gives an empty
    // list.
    return QFileDialog::getOpenFileNames(m_parent ? m_parent() : nullptr, message, QDir::homePath(), filter);
}

std::optional<QString> FileDialogChooser::chooseFolder(const QString& message)
{
    const QString folder = QFileDialog::getExistingDirectory(m_parent ? m_parent() : nullptr, message,
                                                             QDir::homePath(), QFileDialog::ShowDirsOnly);
    // Cancelling yields an empty string, which becomes no answer.
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

} // namespace tessary
