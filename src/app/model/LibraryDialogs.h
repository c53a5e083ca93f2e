#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The questions the library's operations ask the user, each answered modally before the operation goes
// on. The application answers them with its windows; tests answer them themselves.
class LibraryDialogs {
public:
    virtual ~LibraryDialogs() = default;

    // An alert with the action's button first and "Cancel" second.
    struct Confirmation {
        QString message;
        QString informativeText;
        QString action;
    };
    // True only when the action's button was chosen.
    virtual bool confirm(const Confirmation& confirmation) = 0;
    // Where to write an exported copy, the name field holding suggestedName; none when cancelled.
    virtual std::optional<QString> chooseExportFile(const QString& suggestedName) = 0;
    // A folder, the message telling what it is for; none when cancelled.
    virtual std::optional<QString> chooseFolder(const QString& message) = 0;
};

// Answers every question as cancelled: a model without windows does nothing that needs asking.
class NoLibraryDialogs final : public LibraryDialogs {
public:
    bool confirm(const Confirmation&) override { return false; }
    std::optional<QString> chooseExportFile(const QString&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(const QString&) override { return std::nullopt; }
};

} // namespace tessary
