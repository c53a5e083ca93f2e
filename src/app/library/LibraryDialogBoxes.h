#pragma once

#include "app/model/LibraryDialogs.h"

#include <QWidget>

#include <functional>

namespace tessary {

// The library's questions as modal alerts and file dialogs over the window the user works in.
class LibraryDialogBoxes final : public LibraryDialogs {
public:
    // Where a dialog opens: the active window when none is given.
    explicit LibraryDialogBoxes(std::function<QWidget*()> parent = {});

    bool confirm(const Confirmation& confirmation) override;
    std::optional<QString> chooseExportFile(const QString& suggestedName) override;
    std::optional<QString> chooseFolder(const QString& message) override;

private:
    QWidget* parent() const;

    std::function<QWidget*()> m_parent;
};

} // namespace tessary
