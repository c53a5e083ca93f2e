/*
 * Drives OCRService with pages drawn in memory and checks the text, the exceptions and the limits
 * that come back. Most tests follow one path: draw lines with Qt, encode them as PNG, hand over
 * the bytes or a file path, then compare the result with the strings that were drawn. Failure
 * tests tell apart decoder errors, system errors, cancellation and plain recognition errors, and
 * several then reuse the same instance to show that it still works. Timing tests use the two
 * option hooks, one supplying the time limit and one running as recognition starts, and measure
 * processor time rather than wall time.
 */
#include "core/library/ocr/OCRService.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "platform/common/Error.h"
#include "platform/posix/ThreadProcessorTime.h"
#include "support/ImageFixtures.h"
#include "support/ImageStoreTestFiles.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QTransform>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <time.h>
#include <vector>

namespace tessary {
namespace {

using namespace std::chrono_literals;
using test::writeFile;

// Shared by most tests both as the drawn input and as the expected output, compared character for
// character. A replacement line must therefore be one the engine reads without a single mistake at
// the size used by screenFont.
const QStringList kLines = {
    QStringLiteral("The quick brown fox jumps"),
    QStringLiteral("over the lazy sleeping dog"),
    QStringLiteral("Settings Library Search"),
};

// The size is set in pixels, not points, so the glyphs do not grow or shrink with the resolution
// of the paint device. Qt substitutes another family if DejaVu Sans is not installed, which would
// change the shapes the engine has to read.
QFont screenFont(int pixelSize = 20)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    return font;
}

// Lines of text drawn left-aligned at screen size, one below the other, with a margin around them.
QImage renderLines(const QStringList& lines, QImage::Format format = QImage::Format_RGB32,
                   QColor background = Qt::white, QColor ink = Qt::black)
{
    const QFont font = screenFont();
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height() + 8;
    // The extra 80 pixels leave 40 on either side of the widest line, matching the x position used
    // for drawing. The extra 60 give 30 above the first line, with the rest below the last.
    QImage image(width + 80, int(lines.size()) * lineHeight + 60, format);
    // A new QImage holds uninitialised pixels, so the fill must come before any drawing.
    image.fill(background);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(ink);
    // drawText takes the y of the baseline, not of the top edge; adding the ascent puts the top of
    // the first line at 30.
    int baseline = 30 + metrics.ascent();
    for (const QString& line : lines) {
        painter.drawText(40, baseline, line);
        baseline += lineHeight;
    }
    // Painting has to be finished before the image is handed out, because the painter would
    // otherwise still be active on it when the return value is made.
    painter.end();
    return image;
}

QImage blank(int width, int height, QImage::Format format, QColor colour)
{
    QImage image(width, height, format);
    image.fill(colour);
    return image;
}

// PNG is lossless, so the service receives the pixels exactly as they were drawn and a wrong
// result cannot come from compression.
QByteArray png(const QImage& image)
{
    return ImageCodec::encodePNG(image);
}

// GoogleTest builds a new fixture for each test, so no test inherits an engine, a failure or files
// from another one. A test that needs particular options makes its own instance instead of using
// the member.
class OCRServiceTest : public ::testing::Test {
protected:
    OCRService service;
    test::TemporaryFolder folder;
};

TEST_F(OCRServiceTest, ReturnsEachRecognisedLineInReadingOrderJoinedByLineFeeds)
{
    // Exact equality also rules out a trailing line feed or blank lines between the recognised
    // ones.
    EXPECT_EQ(service.recognizeText(png(renderLines(kLines))), kLines.join(QLatin1Char('\n')));
}

TEST_F(OCRServiceTest, KeepsSidePanelsOutOfEachOthersLines)
{
    // A dark sidebar beside a light content area, their labels on the same rows, as in most windows.
    const QStringList sidebar = {QStringLiteral("Favourites"), QStringLiteral("Downloads"),
                                 QStringLiteral("Documents")};
    const QStringList content = {QStringLiteral("Recent captures appear here first"),
                                 QStringLiteral("Drag a picture into this window"),
                                 QStringLiteral("Press the button to import files")};
    QImage image = blank(900, 260, QImage::Format_RGB32, QColor(250, 250, 250));
    {
        // The inner block ends the painter's life before the image is encoded below.
        QPainter painter(&image);
        painter.fillRect(0, 0, 220, image.height(), QColor(43, 45, 48));
        painter.setFont(screenFont(15));
        // Both labels of a row share a baseline, at y 60, 120 and 180, so an engine that reads
        // straight across the picture would join them into one line.
        for (int row = 0; row < 3; ++row) {
            painter.setPen(QColor(220, 220, 220));
            painter.drawText(24, 60 + row * 60, sidebar[row]);
            painter.setPen(QColor(30, 30, 30));
            painter.drawText(300, 60 + row * 60, content[row]);
        }
    }

    // Every label on a line of its own, none merged with its neighbour across the panel border.
    EXPECT_THAT(service.recognizeText(png(image)).split(QLatin1Char('\n')),
                ::testing::UnorderedElementsAreArray(sidebar + content));
}

TEST_F(OCRServiceTest, ReadsImagesAsTheyAreMeantToBeSeen)
{
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const QImage upright = renderLines(kLines);
    // Stored turned a quarter to the left, with EXIF orientation 6 saying to turn it right for display.
    const QImage storedTurned =
        upright.transformed(QTransform().rotate(-90)).convertToFormat(QImage::Format_RGB888);
    // Qt::transparent is black with zero alpha, so in the first case ink and background differ in
    // alpha alone; dropping the alpha channel would leave black on black. The JPEG case is
    // readable upright only if the stored orientation is applied before recognition.
    const std::vector<Case> cases = {
        {"black text on a transparent background",
         png(renderLines(kLines, QImage::Format_ARGB32, Qt::transparent, Qt::black))},
        {"white text on a dark background",
         png(renderLines(kLines, QImage::Format_RGB32, QColor(30, 30, 30), Qt::white))},
        {"JPEG with a stored orientation",
         test::images::jpegBytes(storedTurned, 95, test::images::exifWithOrientation(6, false))},
        {"16-bit grey PNG", png(upright.convertToFormat(QImage::Format_Grayscale16))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(service.recognizeText(c.bytes), kLines.join(QLatin1Char('\n'))) << c.name;
}

TEST_F(OCRServiceTest, ImagesWithoutTextGiveTheEmptyString)
{
    struct Case {
        const char* name;
        QImage image;
    };
    const std::vector<Case> cases = {
        {"white page", blank(1280, 720, QImage::Format_RGB32, Qt::white)},
        {"black page", blank(640, 480, QImage::Format_RGB32, Qt::black)},
        {"transparent page", blank(640, 480, QImage::Format_ARGB32, Qt::transparent)},
        {"single pixel", blank(1, 1, QImage::Format_RGB32, Qt::gray)},
    };
    // QString's comparison treats a null and an empty string as equal, so either one passes here.
    // What matters is that a page without text is a normal result and not an exception.
    for (const Case& c : cases)
        EXPECT_EQ(service.recognizeText(png(c.image)), QString()) << c.name;
}

TEST_F(OCRServiceTest, FileGivesTheSameTextAsItsBytes)
{
    const QByteArray bytes = png(renderLines(kLines));
    const QString path = folder.file(QStringLiteral("lines.png"));
    writeFile(path, bytes);

    const QString fromBytes = service.recognizeText(bytes);
    EXPECT_EQ(service.recognizeText(path), fromBytes);
    // Agreement between the two overloads would also hold if both were wrong in the same way, so
    // the text itself is checked as well.
    EXPECT_EQ(fromBytes, kLines.join(QLatin1Char('\n')));
}

TEST_F(OCRServiceTest, DataThatIsNoCompleteImageThrowsTheDecoderError)
{
    const QByteArray whole = png(renderLines(kLines));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // An empty input counts as a broken image, not as an image without text. The last 12 bytes of
    // a PNG are its IEND chunk: 4 for the length, 4 for the type, none for data and 4 for the
    // checksum. All pixel data is still there in that case, yet the file must be refused as
    // incomplete.
    const std::vector<Case> cases = {
        {"text", QByteArrayLiteral("These bytes are plain text, not a picture.\n")},
        {"nothing", QByteArray()},
        {"PNG cut in half", whole.left(whole.size() / 2)},
        {"PNG without its last chunk", whole.left(whole.size() - 12)},
    };
    for (const Case& c : cases) {
        const QString path = folder.file(QString::fromLatin1(c.name) + QStringLiteral(".png"));
        writeFile(path, c.bytes);
        // Both overloads run through the same checks. The lambdas hold references to the current
        // case and path, which is fine because the vector lives no longer than this pass of the
        // loop.
        const std::vector<std::pair<const char*, std::function<QString()>>> calls = {
            {"bytes", [&] { return service.recognizeText(c.bytes); }},
            {"file", [&] { return service.recognizeText(path); }},
        };
        for (const auto& [form, call] : calls) {
            try {
                const QString text = call();
                ADD_FAILURE() << c.name << " from " << form << " gave text: " << text.toStdString();
            } catch (const ImageCodecError& error) {
                EXPECT_EQ(error, ImageCodecError(ImageCodecError::Code::invalidImage))
                    << c.name << " " << form;
                EXPECT_EQ(error.message(),
                          QStringLiteral("The file is incomplete or could not be decoded as an image."));
            }
        }
    }
    // A failed call leaves the instance able to read the next image.
    EXPECT_EQ(service.recognizeText(whole), kLines.join(QLatin1Char('\n')));
}

TEST_F(OCRServiceTest, FileThatCannotBeReadThrowsTheSystemError)
{
    struct Case {
        QString path;
        int errorNumber;
    };
    // The second path lacks its parent folder as well, and the last one exists but is a folder, so
    // it fails with a different error number. These must surface as SystemError with the path in
    // the message, not as a decoder error.
    const std::vector<Case> cases = {
        {folder.file(QStringLiteral("missing.png")), ENOENT},
        {folder.file(QStringLiteral("missing-folder/capture.png")), ENOENT},
        {folder.path(), EISDIR},
    };
    for (const Case& c : cases) {
        try {
            service.recognizeText(c.path);
            ADD_FAILURE() << c.path.toStdString() << " gave text";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber(), c.errorNumber) << c.path.toStdString();
            EXPECT_TRUE(error.message().contains(c.path)) << error.message().toStdString();
        }
    }
}

// Sets an environment variable for one scope.
class ScopedEnvironment {
public:
    // The initialisers save the old state before the body overwrites it. Moving the qputenv call
    // ahead of them would make the destructor restore the temporary value.
    ScopedEnvironment(const char* name, const QByteArray& value)
        : m_name(name)
        , m_wasSet(qEnvironmentVariableIsSet(name))
        , m_previous(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnvironment()
    {
        if (m_wasSet)
            qputenv(m_name, m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // The pointer is kept without copying the characters, so the name must outlive the object; a
    // string literal does.
    const char* m_name;
    // qgetenv returns an empty array both for an unset variable and for one set to nothing. This
    // flag lets the destructor remove the variable in the first case and put the empty value back
    // in the second.
    bool m_wasSet;
    QByteArray m_previous;
};

TEST_F(OCRServiceTest, MissingLanguageDataThrowsQuietlyAndALaterCallLoadsItAgain)
{
    const QByteArray bytes = png(renderLines(kLines));
    {
        ::testing::internal::CaptureStderr();
        // Points Tesseract at an empty folder until the block ends. The fixture's service already
        // exists by now, so the failure depends on the language data being loaded during the call
        // and not at construction. The old value is back before the last call of the test, which
        // must try the load again instead of repeating the failure.
        const ScopedEnvironment emptyModels("TESSDATA_PREFIX", QFile::encodeName(folder.path()));
        try {
            service.recognizeText(bytes);
            ADD_FAILURE() << "recognised without language data";
        } catch (const CancelledError&) {
            ADD_FAILURE() << "reported as a cancellation";
        } catch (const Error& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Tesseract could not load its English language data."));
        }
        // The program writes no log; the caller has the error.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
    EXPECT_EQ(service.recognizeText(bytes), kLines.join(QLatin1Char('\n')));
}

TEST_F(OCRServiceTest, CancelledBeforeTheCallDoesNothingButThrow)
{
    std::stop_source source;
    source.request_stop();
    // Inputs that would fail in other ways show that nothing was read or decoded.
    EXPECT_THROW(service.recognizeText(folder.file(QStringLiteral("missing.png")), source.get_token()),
                 CancelledError);
    EXPECT_THROW(service.recognizeText(QByteArrayLiteral("not an image"), source.get_token()),
                 CancelledError);
    // A perfectly readable page must throw too, so the exception comes from the stop request and
    // not from bad input.
    EXPECT_THROW(service.recognizeText(png(renderLines(kLines)), source.get_token()), CancelledError);
}

// Ninety lines, the three shared ones repeated thirty times, make recognition long enough for a
// stop part way through to show clearly in the measured time.
QByteArray longPage()
{
    QStringList many;
    for (int i = 0; i < 90; ++i)
        many << kLines[i % kLines.size()];
    return png(renderLines(many));
}

TEST_F(OCRServiceTest, StopDuringRecognitionEndsItPartWay)
{
    const QByteArray bytes = longPage();
    // The whole page is the yardstick; on a loaded machine it may take longer than the default limit.
    OCRService unlimited(
        OCRService::Options{.timeLimit = [](QSize) { return std::chrono::milliseconds(10min); }});
    // threadProcessorTime covers the calling thread, so the comparison relies on recognition doing
    // its work there and not on a helper thread.
    auto start = threadProcessorTime();
    EXPECT_FALSE(unlimited.recognizeText(bytes).isEmpty());
    const auto whole = threadProcessorTime() - start;

    std::stop_source source;
    // The hook asks for the stop when recognition begins, past the check made before the call does
    // anything. This reaches the cancellation inside the engine's work without depending on a
    // timer.
    OCRService stopping(OCRService::Options{.recognitionStarting = [&] { source.request_stop(); }});
    start = threadProcessorTime();
    EXPECT_THROW(stopping.recognizeText(bytes, source.get_token()), CancelledError);
    const auto stopped = threadProcessorTime() - start;
    // Finishing the page and dropping the text would cost as much as reading it whole.
    EXPECT_LT(stopped * 2, whole) << "stopped after " << stopped.count() / 1'000'000
                                  << " ms of CPU, whole page " << whole.count() / 1'000'000 << " ms";

    // The engine was left clean for the next call.
    EXPECT_EQ(stopping.recognizeText(png(renderLines(kLines))), kLines.join(QLatin1Char('\n')));
}

// The limit counts the recognising thread's own work: time the thread spends waiting for the processor on
// a busy machine (here, asleep) does not use it up.
TEST_F(OCRServiceTest, TheTimeLimitCountsTheRecognitionsWorkNotTheTimeItWaits)
{
    const QByteArray page = png(renderLines(kLines));
    OCRService unlimited;
    // A fresh instance is measured, so whatever a first call costs extra is part of the figure, as
    // it will be for the second fresh instance below.
    const auto start = threadProcessorTime();
    const QString expected = unlimited.recognizeText(page);
    const auto work = std::chrono::duration_cast<std::chrono::milliseconds>(threadProcessorTime() - start);
    // If the measured work is 300 ms, the limit is 1100 ms and the hook sleeps for 1600 ms. A
    // wall-clock limit would have run out before the first line was read, while the processor time
    // stays well inside it.
    const auto limit = 2 * work + 500ms;

    OCRService waiting(
        OCRService::Options{.timeLimit = [&](QSize) { return limit; },
                            .recognitionStarting = [&] { std::this_thread::sleep_for(limit + 500ms); }});
    EXPECT_EQ(waiting.recognizeText(page), expected);
}

TEST_F(OCRServiceTest, RecognitionPastItsTimeLimitFailsWithAClearMessage)
{
    // A default QSize is invalid, so it can equal the page size at the end only if the limit
    // callback ran and was given the real dimensions.
    QSize askedFor;
    OCRService limited(OCRService::Options{.timeLimit = [&](QSize size) {
        askedFor = size;
        return 0ms;
    }});
    const QImage page = renderLines(kLines);
    try {
        limited.recognizeText(png(page));
        FAIL() << "no time limit";
    } catch (const CancelledError&) {
        FAIL() << "a time limit is a failure, not a cancellation";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Text recognition was stopped after 0 seconds: the image has "
                                 "more to read than a screenshot."));
    }
    EXPECT_EQ(askedFor, page.size());

    // The default limit grows with the image.
    EXPECT_EQ(OCRService::recognitionTimeLimit(QSize(0, 0)), 15s);
    // The three values fit 15 seconds plus 5 ms per thousand pixels: 1920 x 1080 is 2,073,600
    // pixels, which adds 10,368 ms, and 4000 x 4000 adds 80 seconds.
    EXPECT_EQ(OCRService::recognitionTimeLimit(QSize(1920, 1080)), 25'368ms);
    EXPECT_EQ(OCRService::recognitionTimeLimit(QSize(4000, 4000)), 95s);
    EXPECT_EQ(OCRService(OCRService::Options{}).recognizeText(png(page)), kLines.join(QLatin1Char('\n')));
}

TEST_F(OCRServiceTest, CallsFromManyThreadsOnOneOrTwoInstancesEachGetTheirOwnText)
{
    OCRService other;
    const QStringList otherLines = {QStringLiteral("Import from folder"),
                                    QStringLiteral("Backup and restore")};
    const QByteArray first = png(renderLines(kLines));
    const QByteArray second = png(renderLines(otherLines));

    // Declared after the instance and the pages the threads use, so it is destroyed first. Futures
    // from std::async wait for their thread on destruction, which keeps those objects alive until
    // the threads are done.
    std::vector<std::future<QString>> results;
    for (int i = 0; i < 4; ++i) {
        // Threads 0 and 2 share one instance, 1 and 3 the other, while 0 and 1 read the first page
        // and 2 and 3 the second. Each instance thus gets two different pages at once, and text
        // leaking between calls would show.
        OCRService& instance = i % 2 ? other : service;
        const QByteArray& bytes = i < 2 ? first : second;
        // The explicit launch policy forces real threads; the default one may defer the work until
        // get, which would run the calls one after another.
        results.push_back(std::async(std::launch::async, [&instance, &bytes] {
            QString text;
            for (int repeat = 0; repeat < 2; ++repeat)
                text += instance.recognizeText(bytes) + QStringLiteral("|");
            return text;
        }));
    }
    for (int i = 0; i < 4; ++i) {
        const QString expected = (i < 2 ? kLines : otherLines).join(QLatin1Char('\n')) + QStringLiteral("|");
        EXPECT_EQ(results[i].get(), expected + expected) << "thread " << i;
    }
}

} // namespace
} // namespace tessary
