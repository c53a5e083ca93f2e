#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace tessary {

class LibraryCatalog;

// For the start-up benchmark, which times the launch from outside: with TESSARY_STARTUP_MARK set, one
// line, "tessary: library shown", on the error output once the library window has drawn the opened
// library (its first cards, when it has any) and handed the picture to the display.
class StartupMark : public QObject {
public:
    // Does nothing unless the variable is set.
    static void watchLaunch(const LibraryCatalog& catalog, QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    StartupMark(const LibraryCatalog& catalog, QWidget* window);
    // Checks again once what is queued to paint has been painted and flushed.
    void checkLater();

    const LibraryCatalog& m_catalog;
    QPointer<QWidget> m_window;
    bool m_loaded = false;
    bool m_painted = false;
    bool m_cardPainted = false;
    bool m_checkPending = false;
};

} // namespace tessary
