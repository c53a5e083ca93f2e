#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace tessary {

// An editor's "discard unsaved edits?" question, kept in step with its session: open while the session
// asks, closed when it stops asking. Keep Editing is the default (also Escape); Discard Edits the other.
class DiscardEditsAlert {
public:
    struct Texts {
        QString question;
        QString detail;
        QString objectName;
    };

    // The parent outlives the alert's owner.
    DiscardEditsAlert(QWidget* parent, Texts texts);
    ~DiscardEditsAlert();
    DiscardEditsAlert(const DiscardEditsAlert&) = delete;
    DiscardEditsAlert& operator=(const DiscardEditsAlert&) = delete;

    // Opens the alert over the parent without blocking when asked and none is open; closes an open one when
    // not asked. answered runs once per alert with whether Discard Edits was chosen.
    void follow(bool asked, std::function<void(bool discard)> answered);
    QMessageBox* alert() const;

private:
    QWidget* m_parent;
    Texts m_texts;
    QPointer<QMessageBox> m_alert;
};

} // namespace tessary
