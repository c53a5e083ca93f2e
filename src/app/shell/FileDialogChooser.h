#pragma once

#include "app/model/ImportChooser.h"

#include <functional>

class QWidget;

namespace tessary {

// The imports' questions as the desktop's file dialogs, modal over the window given at each question.
class FileDialogChooser final : public ImportChooser {
public:
    // parent answers the window the dialogs belong to, or null.
    explicit FileDialogChooser(std::function<QWidget*()> parent = {});

    QStringList chooseImageFiles(const QString& message) override;
    std::optional<QString> chooseFolder(const QString& message) override;

private:
    std::function<QWidget*()> m_parent;
};

} // namespace tessary
