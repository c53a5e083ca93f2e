/*
 * Builds the question box, opens it without blocking and passes the user's decision to a callback.
 */
#include "app/capture/ProtectedDisplayConfirmation.h"

#include <QIcon>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace tessary {

QString ProtectedDisplayConfirmation::informativeText(const QString& screenName)
{
    return QStringLiteral("Capture ") + screenName +
           QStringLiteral(" into encrypted storage. Nothing will be copied to the clipboard.");
}

QMessageBox* ProtectedDisplayConfirmation::ask(QScreen* screen, std::function<void(bool)> answer)
{
    auto* box = new QMessageBox;
    // The box is gone after it closes, so a caller that keeps the returned pointer needs a
    // QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->setText(QString(kMessage));
    box->setInformativeText(informativeText(screen != nullptr ? screen->name() : QString()));
    const QIcon lock = QIcon::fromTheme(QStringLiteral("security-high"));
    // Not every icon theme has an icon of this name.
    if (lock.isNull())
        box->setIcon(QMessageBox::Question);
    else
        box->setIconPixmap(lock.pixmap(64, 64));
    QPushButton* confirm = box->addButton(QString(kConfirm), QMessageBox::AcceptRole);
    box->addButton(QString(kCancel), QMessageBox::RejectRole);
    box->setDefaultButton(confirm);
    // The finished code is ignored and the clicked button compared instead; Escape counts as the
    // reject button, so it answers false.
    QObject::connect(box, &QMessageBox::finished, box, [box, confirm, answer = std::move(answer)](int) {
        answer(box->clickedButton() == confirm);
    });
    box->open();
    return box;
}

} // namespace tessary
