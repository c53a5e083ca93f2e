#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QScreen;

namespace tessary {

// The question asked before a whole display goes to the protected area.
class ProtectedDisplayConfirmation {
public:
    static constexpr QLatin1StringView kMessage{"Capture display to Protected"};
    static constexpr QLatin1StringView kConfirm{"Capture to Protected"};
    static constexpr QLatin1StringView kCancel{"Cancel"};

    static QString informativeText(const QString& screenName);

    // Opens the question, application-modal, and calls answer once: true only for the first button.
    // The box deletes itself once answered.
    static QMessageBox* ask(QScreen* screen, std::function<void(bool)> answer);
};

} // namespace tessary
