/*
 * Builds the alert from a picture drawn in code, a bold title, plain text, the stop guide and two
 * buttons, and offers it as a Present action. Each call of that action creates a new dialog, opens
 * it and returns at once. The answer comes back through the dialog's finished signal, true only
 * for Continue, and the dialog then deletes itself, so no caller holds or frees it.
 */
#include "app/recording/RecordingIntroductionAlert.h"

#include "app/recording/RecordingStopGuide.h"
#include "app/widgets/AppAccentColor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

// A video camera, the alert's picture.
QPixmap videoIcon(const QColor& colour)
{
    constexpr int side = 64;
    QPixmap pixmap(side, side);
    // A new pixmap's contents are undefined; without this fill, stray pixels could show around the
    // camera.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(4, 18, 38, 28), 6, 6);
    // The lens widens away from the body: 8 pixels high at x 44 (28 to 36), 26 high at x 60 (19 to
    // 45). The body ends at x 42, which leaves a gap of two.
    const QPointF lens[] = {{44, 28}, {60, 19}, {60, 45}, {44, 36}};
    painter.drawPolygon(lens, 4);
    return pixmap;
}

} // namespace

const QString& RecordingIntroductionAlert::informativeText()
{
    static const QString text = QStringLiteral(
        "The system may ask you to \u201cshare\u201d a window or your entire screen so Tessary can record "
        "it. "
        "Your recording is saved on this computer; it isn't streamed or uploaded.\n\n"
        "For a region, choose a screen, then drag the area to record. Only that area is saved in the "
        "video.\n\n"
        "To stop and save, click the recording icon in the system tray. Region recordings also have a "
        "Stop Recording button beside their outline when space allows. You can always stop from the "
        "library's recording banner.");
    return text;
}

RecordingIntroductionAlert::RecordingIntroductionAlert(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle(QString(kTitle));
    setModal(true);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    auto* icon = new QLabel;
    icon->setPixmap(videoIcon(appAccentColor(palette())));
    icon->setAccessibleName(QStringLiteral("Screen recording"));
    icon->setAlignment(Qt::AlignTop);
    layout->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    auto* title = new QLabel(QString(kTitle));
    title->setTextFormat(Qt::PlainText);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Bold);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.15);
    title->setFont(titleFont);
    column->addWidget(title);
    auto* text = new QLabel(informativeText());
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    // The same width as the stop guide keeps the column even and gives the wrapped text a definite
    // width to take its height from.
    text->setFixedWidth(RecordingStopGuide::kSize.width());
    column->addWidget(text);
    column->addWidget(new RecordingStopGuide);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"));
    // Buttons in a QDialog are auto-default, so Cancel would take Return while focused; with this
    // off, Return goes to Continue.
    m_cancel->setAutoDefault(false);
    m_continue = new QPushButton(QStringLiteral("Continue"));
    m_continue->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);
    layout->addLayout(column);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_continue->setFocus();
}

RecordingIntroduction::Present RecordingIntroductionAlert::present(QWidget* parent)
{
    // The action may run long after it was made; a parent destroyed by then reads as null and the
    // alert opens without one.
    QPointer<QWidget> owner(parent);
    return [owner](std::function<void(bool)> answered) {
        auto* alert = new RecordingIntroductionAlert(owner);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(alert, &QDialog::finished, alert, [answered = std::move(answered)](int result) {
            answered(result == QDialog::Accepted);
        });
        alert->open();
        alert->raise();
        alert->activateWindow();
    };
}

} // namespace tessary
