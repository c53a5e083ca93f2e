/*
 * Turns the given rows into the tray menu and draws the tray's two icons at run time. The
 * constructor builds the menu and connects it; from then on the rows' enabled states are worked
 * out from their callbacks each time the menu opens. A phase reported by the recorder swaps the
 * icon and tooltip, and a palette change draws the viewfinder again in colours that suit the new
 * panel. Both icons are painted separately for each of six sizes.
 */
#include "app/shell/StatusItem.h"

#include "app/widgets/WidgetColors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace tessary {

// The order of the addRow calls is the menu's order. The quitting callback must be callable, since
// validate calls it without a check.
StatusItem::StatusItem(Rows rows, std::function<bool()> quitting, QObject* parent)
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
    m_updateRow = addRow(QStringLiteral("Check for Updates…"), std::move(rows.checkForUpdates));
    m_menu.addSeparator();
    addRow(QStringLiteral("Quit Tessary"), std::move(rows.quit))->setShortcut(QKeySequence::Quit);

    connect(&m_menu, &QMenu::aboutToShow, this, &StatusItem::validate);
    m_icon.setIcon(idleImage(panelColour()));
    // The palette change handled in eventFilter is delivered to the application object, so the
    // filter sits there.
    qApp->installEventFilter(this);
    m_icon.setToolTip(QString(kToolTip));
    // The icon does not own the menu. As m_menu is declared before m_icon, the icon is destroyed
    // first and never points to a dead menu.
    m_icon.setContextMenu(&m_menu);
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            emit clicked();
    });
}

StatusItem::~StatusItem() = default;

void StatusItem::showRecording(const QString& phase)
{
    // A phase that is neither idle nor recording gets the red mark but keeps the ordinary tooltip.
    const bool idle = phase == QStringLiteral("idle");
    m_icon.setIcon(idle ? idleImage(panelColour()) : recordingImage());
    m_icon.setToolTip(phase == QStringLiteral("recording") ? QString(kRecordingToolTip) : QString(kToolTip));
}

QIcon StatusItem::recordingImage()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, size / 16.0));
        painter.setBrush(QColor(220, 30, 30));
        // At size 16 the margin is 2, the circle 12 wide and the outline 1, so the outline stays
        // inside the pixmap.
        const qreal margin = size / 8.0;
        painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

void StatusItem::show()
{
    // New actions start enabled, so the rules are applied once before the icon appears.
    validate();
    m_icon.show();
}

QAction* StatusItem::addRow(const QString& title, Row row)
{
    QAction* action = m_menu.addAction(title);
    if (row.action)
        connect(action, &QAction::triggered, this, [run = row.action] { run(); });
    // The connection above holds its own copy of the action, so the row can be moved only after it
    // is made.
    m_rows.append({action, std::move(row)});
    return action;
}

void StatusItem::validate()
{
    const bool quitting = m_quitting();
    // A row's own rule is asked only when no quit runs and the row has an action.
    for (const auto& [action, row] : std::as_const(m_rows))
        action->setEnabled(!quitting && row.action && (!row.enabled || row.enabled()));
}

QColor StatusItem::panelColour()
{
    return QGuiApplication::palette().color(QPalette::Window);
}

QIcon StatusItem::idleImage(const QColor& panel)
{
    // A window colour of #202020 has a lightness of about 0.13, so it counts as dark and gets the
    // light ink.
    const bool darkPanel = panel.lightnessF() < 0.5;
    const QColor ink = darkPanel ? QColor(0xf4, 0xf4, 0xf4) : QColor(0x1e, 0x1e, 0x1e);
    const QColor rim = withOpacity(darkPanel ? QColor(Qt::black) : QColor(Qt::white), 0.55);
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shape is laid out on a 16-unit grid: at size 32 a unit is 2 pixels, the brackets
        // span 4 to 28 and each arm is 8 long.
        const qreal unit = size / 16.0;
        const qreal near = 2 * unit;
        const qreal far = 14 * unit;
        const qreal arm = 4 * unit;
        // Four corner brackets around a dot: a viewfinder; the rim first, the ink over it.
        for (const auto& [colour, widen] : {std::pair{rim, 1.5 * unit}, std::pair{ink, 0.0}}) {
            // At size 32 the rim's line is 6 wide and the ink's 3, leaving 1.5 pixels of rim on
            // either side.
            painter.setPen(QPen(colour, 1.5 * unit + widen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(QPolygonF{{near, near + arm}, {near, near}, {near + arm, near}});
            painter.drawPolyline(QPolygonF{{far - arm, near}, {far, near}, {far, near + arm}});
            painter.drawPolyline(QPolygonF{{far, far - arm}, {far, far}, {far - arm, far}});
            painter.drawPolyline(QPolygonF{{near + arm, far}, {near, far}, {near, far - arm}});
            painter.setPen(Qt::NoPen);
            painter.setBrush(colour);
            // A radius grows on one side only, hence half of widen: 4.5 against 3 at size 32, the
            // same 1.5 pixels of rim.
            painter.drawEllipse(QPointF(8 * unit, 8 * unit), 1.5 * unit + widen / 2, 1.5 * unit + widen / 2);
        }
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event)
{
    // The desktop switched between light and dark: the icon follows.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        m_icon.setIcon(idleImage(panelColour()));
    // The base class answers false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace tessary
