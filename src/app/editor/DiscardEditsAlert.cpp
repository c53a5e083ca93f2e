#include "app/editor/DiscardEditsAlert.h"

#include <QMessageBox>
#include <QPushButton>

#include <utility>

namespace tessary {

QMessageBox* openDiscardEditsAlert(QWidget* parent, const QString& question, const QString& detail,
                                   const QString& objectName, std::function<void(bool discard)> answered)
{
    auto* alert = new QMessageBox(QMessageBox::Warning, question, question, QMessageBox::NoButton, parent);
    alert->setObjectName(objectName);
    alert->setInformativeText(detail);
    QPushButton* keep = alert->addButton(QStringLiteral("Keep Editing"), QMessageBox::RejectRole);
    QPushButton* discard = alert->addButton(QStringLiteral("Discard Edits"), QMessageBox::DestructiveRole);
    alert->setDefaultButton(keep);
    alert->setEscapeButton(keep);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(alert, &QMessageBox::finished, alert, [alert, discard, answered = std::move(answered)] {
        answered(alert->clickedButton() == discard);
    });
    alert->open();
    return alert;
}

} // namespace tessary
