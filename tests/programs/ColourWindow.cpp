// A window of one colour for the Wayland tests: arguments are the colour and the size, and optionally
// the title. The compositor places it; the test finds it by its application id (or its title).
#include <QColor>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>

namespace {

class Window : public QRasterWindow {
public:
    explicit Window(QColor colour)
        : m_colour(colour)
    {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), m_colour);
    }

private:
    QColor m_colour;
};

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("tessary-colour-window"));
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 4 && arguments.size() != 5)
        return 2;
    Window window{QColor(arguments.at(1))};
    window.resize(arguments.at(2).toInt(), arguments.at(3).toInt());
    if (arguments.size() == 5)
        window.setTitle(arguments.at(4));
    window.show();
    return QGuiApplication::exec();
}
