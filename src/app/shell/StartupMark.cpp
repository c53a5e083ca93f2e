#include "app/shell/StartupMark.h"

#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryCatalog.h"

#include <QCoreApplication>
#include <QEvent>
#include <cstdio>

namespace tessary {
namespace {

const auto kCheck = QEvent::Type(QEvent::User + 1);

} // namespace

void StartupMark::watchLaunch(const LibraryCatalog& catalog, QWidget* window)
{
    if (qEnvironmentVariableIsEmpty("TESSARY_STARTUP_MARK") || window == nullptr)
        return;
    new StartupMark(catalog, window);
}

StartupMark::StartupMark(const LibraryCatalog& catalog, QWidget* window)
    : QObject(window)
    , m_catalog(catalog)
    , m_window(window)
{
    // The launch first publishes the newest captures (the whole library when that is all of it); an
    // empty library publishes an empty list.
    connect(&catalog, &LibraryCatalog::itemsChanged, this, [this] {
        m_loaded = true;
        checkLater();
    });
    qApp->installEventFilter(this);
}

bool StartupMark::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == m_window) {
        m_painted = true;
        m_cardPainted = m_cardPainted || dynamic_cast<TessaryScreenshotCard*>(watched) != nullptr;
        checkLater();
    }
    return false;
}

void StartupMark::checkLater()
{
    if (m_checkPending)
        return;
    m_checkPending = true;
    // Low priority, as the widgets' own update requests: it runs after the paint in progress, or the
    // one just asked for, has been flushed to the display.
    QCoreApplication::postEvent(this, new QEvent(kCheck), Qt::LowEventPriority);
}

bool StartupMark::event(QEvent* event)
{
    if (event->type() != kCheck)
        return QObject::event(event);
    m_checkPending = false;
    if (m_loaded && m_painted && (m_cardPainted || m_catalog.visibleItems().isEmpty())) {
        std::fputs("tessary: library shown\n", stderr);
        std::fflush(stderr);
        qApp->removeEventFilter(this);
        deleteLater();
    }
    return true;
}

} // namespace tessary
