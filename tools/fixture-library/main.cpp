// Writes a marked synthetic fixture library for profiling runs and benchmarks:
//     tessary-fixture-library FOLDER COUNT
// FOLDER must not exist yet. Each capture is a real, distinct PNG saved through the image store, a
// minute apart, newest last. The store syncs every save to disk; for a large fixture run the tool under
// eatmydata (`eatmydata tessary-fixture-library FOLDER 100000`), as the start-up benchmark does.

#include "core/capture/CaptureSource.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>

using namespace tessary;

namespace {

QByteArray capture(int index)
{
    QImage image(320, 200, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(index * 37 % 360, 60, 235));
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Fixture capture %1").arg(index + 1));
    painter.end();
    return ImageCodec::encodePNG(image);
}

int fail(const char* message)
{
    std::fprintf(stderr, "%s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Drawing the captures' text needs fonts, not a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    bool countOk = false;
    const int count = arguments.size() == 3 ? arguments[2].toInt(&countOk) : 0;
    if (!countOk || count < 0)
        return fail("usage: tessary-fixture-library FOLDER COUNT");
    const QString folder = QDir(arguments[1]).absolutePath();
    if (QFileInfo::exists(folder))
        return fail("the fixture folder must not exist yet");
    if (!QDir().mkpath(folder))
        return fail("could not create the fixture folder");

    QFile marker(QDir(folder).filePath(QStringLiteral("profile-fixture.json")));
    if (!marker.open(QIODevice::WriteOnly) ||
        marker.write(QStringLiteral("{\"synthetic\": true, \"captures\": %1}\n").arg(count).toUtf8()) < 0)
        return fail("could not write the fixture marker");
    marker.close();

    try {
        ImageStore store(folder);
        const Timestamp start = Timestamp::fromUnixSeconds(1'700'000'000);
        for (int i = 0; i < count; ++i) {
            store.saveImage(capture(i), QStringLiteral("png"), start + i * 60.0, std::nullopt);
            if ((i + 1) % 1000 == 0)
                std::fprintf(stderr, "%d of %d\n", i + 1, count);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
