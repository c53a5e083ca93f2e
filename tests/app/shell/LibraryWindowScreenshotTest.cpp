#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryWindowFixture.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace tessary::test {
namespace {

// A capture that looks like one: a page of a few coloured blocks and a heading.
QByteArray pageImage(const QColor& colour, const QString& heading)
{
    QImage image(640, 400, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(0, 0, 640, 60, colour);
    painter.fillRect(40, 100, 260, 240, colour.lighter(150));
    painter.fillRect(340, 100, 260, 110, colour.darker(120));
    QFont font = painter.font();
    font.setPixelSize(28);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRect(0, 0, 640, 60), Qt::AlignCenter, heading);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class LibraryWindowScreenshot : public LibraryWindowFixture {};

// The window as the X server shows it, kept beside the tests as an artefact for people to look at.
TEST_F(LibraryWindowScreenshot, TheWindowIsGrabbedFromTheServerAndKept)
{
    const struct {
        QColor colour;
        QString title;
    } pages[] = {{QColor(40, 100, 160), QStringLiteral("Quarterly plan")},
                 {QColor(160, 60, 50), QStringLiteral("Build failure")},
                 {QColor(60, 130, 80), QStringLiteral("Receipt")},
                 {QColor(120, 80, 150), QStringLiteral("Design review")}};
    QString selected;
    double minutes = 0;
    for (const auto& page : pages) {
        const StoredImage image = seed().saveImage(pageImage(page.colour, page.title), QStringLiteral("png"),
                                                   kStart + -60.0 * minutes++, std::nullopt);
        seed().updateMetadata(image.id, page.title, false, std::nullopt, std::nullopt, std::nullopt);
        if (selected.isEmpty())
            selected = image.id;
    }
    settings->setBool(LibraryWindow::kShowsInspectorKey, true);
    open();
    showWindow();
    model->selection().setSelectedID(selected);
    model->feedback().setStatus(QStringLiteral("Moved 3 to Trash \u2022 restore from the sidebar"));
    // The thumbnails decode off the main thread; the cards show them once they arrive.
    QTest::qWait(1500);

    const QImage grabbed = window->screen()->grabWindow(window->winId()).toImage();
    ASSERT_EQ(grabbed.size(), window->size() * window->devicePixelRatio());
    // The sidebar's own light colour is on the server, just inside its left edge under the heading.
    const QPoint inSidebar =
        window->sidebar()->mapTo(window.get(), QPoint(3, window->sidebar()->height() / 2));
    EXPECT_EQ(grabbed.pixelColor(inSidebar).rgb(), QColor::fromRgbF(0.94f, 0.945f, 0.933f).rgb());
    // And so is the inspector's column, with the selected capture.
    ASSERT_TRUE(window->inspector()->isVisible());
    ASSERT_TRUE(window->inspector()->item());
    EXPECT_EQ(window->inspector()->item()->id, selected);

    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/artefacts");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/library-window.png");
    ASSERT_TRUE(grabbed.save(path, "PNG"));
    EXPECT_EQ(QImage(path).size(), grabbed.size());
}

} // namespace
} // namespace tessary::test
