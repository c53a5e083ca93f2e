#pragma once

#include "app/recording/RecordingIntroduction.h"

#include <QDialog>

class QPushButton;

namespace tessary {

// The "Before you record" alert: what a recording does and how it is stopped, with Continue (the default)
// and Cancel. Escape and the close button count as Cancel.
class RecordingIntroductionAlert : public QDialog {
    Q_OBJECT

public:
    static constexpr QLatin1StringView kTitle{"Before you record"};
    static const QString& informativeText();

    explicit RecordingIntroductionAlert(QWidget* parent = nullptr);

    // The introduction's Present action: shows a new alert, modal, and answers whether Continue was
    // pressed when it closes.
    static RecordingIntroduction::Present present(QWidget* parent = nullptr);

    QPushButton* continueButton() const { return m_continue; }
    QPushButton* cancelButton() const { return m_cancel; }

private:
    QPushButton* m_continue;
    QPushButton* m_cancel;
};

} // namespace tessary
