/*
 * Shows a non-blocking "discard edits?" message box and reports which button ended it. Callers
 * repeat follow with the current state: true opens a box unless one is open, false closes it.
 */
#include "app/editor/DiscardEditsAlert.h"

#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace tessary {

DiscardEditsAlert::DiscardEditsAlert(QWidget* parent, Texts texts)
    : m_parent(parent)
    , m_texts(std::move(texts))
{}

DiscardEditsAlert::~DiscardEditsAlert()
{
    delete m_alert;
}

QMessageBox* DiscardEditsAlert::alert() const
{
    return m_alert;
}

void DiscardEditsAlert::follow(bool asked, std::function<void(bool discard)> answered)
{
    if (!asked) {
        // Closing also emits finished, so answered runs with false, since Discard Edits was not
        // clicked.
        if (m_alert)
            m_alert->close();
        return;
    }
    // The open box keeps the callback it was opened with; the one passed now is dropped.
    if (m_alert)
        return;
    // The question is too long for a dialog's title bar, which would cut it.
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessary"), m_texts.question,
                                  QMessageBox::NoButton, m_parent);
    alert->setObjectName(m_texts.objectName);
    alert->setInformativeText(m_texts.detail);
    QPushButton* keep = alert->addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole);
    QPushButton* discard = alert->addButton(QStringLiteral("Discard Edits"), QMessageBox::DestructiveRole);
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::finished, alert,
                     [this, alert, discard, answered = std::move(answered)] {
                         // Cleared before the callback, so a follow(true) made from inside it can
                         // open a new box.
                         m_alert = nullptr;
                         answered(alert->clickedButton() == discard);
                     });
    m_alert = alert;
    alert->open();
}

} // namespace tessary
