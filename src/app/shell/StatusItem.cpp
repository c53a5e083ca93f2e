#include "app/shell/StatusItem.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace tessary {

StatusItem::StatusItem(Rows rows, std::function<bool()> quitting, std::function<void()> clicked,
                       QObject* parent)
    : QObject(parent)
    , m_quitting(std::move(quitting))
{
    addRow(QStringLiteral("Capture Region…"), std::move(rows.captureRegion));
    addRow(QStringLiteral("Capture Window…"), std::move(rows.captureWindow));
    addRow(QStringLiteral("Capture Display"), std::move(rows.captureDisplay));
    addRow(QStringLiteral("Capture Protected Region…"), std::move(rows.captureProtectedRegion));
    addRow(QStringLiteral("Capture Protected Display…"), std::move(rows.captureProtectedDisplay));
    addRow(QStringLiteral("Lock Protected"), std::move(rows.lockProtected));
    addRow(QStringLiteral("Record Region…"), std::move(rows.recordRegion));
    addRow(QStringLiteral("Record Window…"), std::move(rows.recordWindow));
    addRow(QStringLiteral("Record Display…"), std::move(rows.recordDisplay));
    addRow(QStringLiteral("Stop Recording"), std::move(rows.stopRecording));
    addRow(QStringLiteral("Import from Clipboard"), std::move(rows.importFromClipboard));
    addRow(QStringLiteral("Import Images…"), std::move(rows.importImages));
    addRow(QStringLiteral("Open Library"), std::move(rows.openLibrary));
    addRow(QStringLiteral("Settings…"), std::move(rows.openSettings));
    addRow(QStringLiteral("Check for Updates…"), std::move(rows.checkForUpdates));
    m_menu.addSeparator();
    addRow(QStringLiteral("Quit Tessary"), std::move(rows.quit))->setShortcut(QKeySequence::Quit);

    connect(&m_menu, &QMenu::aboutToShow, this, &StatusItem::validate);
    m_icon.setIcon(idleImage());
    m_icon.setToolTip(QString(kToolTip));
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this,
            [clicked = std::move(clicked)](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    clicked();
            });
}

StatusItem::~StatusItem() = default;

void StatusItem::show()
{
    validate();
    m_icon.show();
}

QAction* StatusItem::addRow(const QString& title, Row row)
{
    QAction* action = m_menu.addAction(title);
    if (row.action)
        connect(action, &QAction::triggered, this, [run = row.action] { run(); });
    m_rows.append({action, std::move(row)});
    return action;
}

void StatusItem::validate()
{
    const bool quitting = m_quitting();
    for (const auto& [action, row] : std::as_const(m_rows))
        action->setEnabled(!quitting && row.action && (!row.enabled || row.enabled()));
}

QIcon StatusItem::idleImage()
{
    const QColor ink = QGuiApplication::palette().color(QPalette::WindowText);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal unit = size / 16.0;
        painter.setPen(QPen(ink, 1.5 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const qreal near = 2 * unit;
        const qreal far = 14 * unit;
        const qreal arm = 4 * unit;
        // Four corner brackets around a dot: a viewfinder.
        painter.drawPolyline(QPolygonF{{near, near + arm}, {near, near}, {near + arm, near}});
        painter.drawPolyline(QPolygonF{{far - arm, near}, {far, near}, {far, near + arm}});
        painter.drawPolyline(QPolygonF{{far, far - arm}, {far, far}, {far - arm, far}});
        painter.drawPolyline(QPolygonF{{near + arm, far}, {near, far}, {near, far - arm}});
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        painter.drawEllipse(QPointF(8 * unit, 8 * unit), 1.5 * unit, 1.5 * unit);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace tessary
