// The floor of the start-up benchmark: a bare Qt Widgets process that shows one window of the library
// window's size, writes the same line tessary writes with TESSARY_STARTUP_MARK once its first paint has
// been flushed to the display, and ends.
#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QWidget>
#include <cstdio>

namespace {

const auto kShown = QEvent::Type(QEvent::User + 1);

class BareWindow : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter(this).fillRect(rect(), palette().window());
        if (!m_posted) {
            m_posted = true;
            // Low priority, as the paint's own update request: it runs once the paint has been flushed.
            QCoreApplication::postEvent(this, new QEvent(kShown), Qt::LowEventPriority);
        }
    }

    bool event(QEvent* event) override
    {
        if (event->type() != kShown)
            return QWidget::event(event);
        std::fputs("tessary: library shown\n", stderr);
        std::fflush(stderr);
        QCoreApplication::quit();
        return true;
    }

private:
    bool m_posted = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    BareWindow window;
    window.setWindowTitle(QStringLiteral("Tessary Floor"));
    window.resize(1160, 780);
    window.show();
    return application.exec();
}
