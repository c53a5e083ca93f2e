/*
 * Decodes whole images through FullImageDecoder in two ways: loadFile and loadData answer later
 * through a callback on the context object's thread, while decodeFile and decodeData return the
 * image or throw. A test stores the Outcome from the callback in an optional, waits for it with
 * waitUntil, and then reads the image or lets failureText turn the failure into text. The returned
 * FullImageLoad is held in a variable during the wait, and the cancellation tests call cancel() on
 * it at chosen moments.
 */
#include "app/media/FullImageDecoder.h"

#include "app/media/ThumbnailTesting.h"
#include "core/image/ImageCodecError.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>

using namespace tessary;
using namespace tessary::test;
using namespace tessary::test::images;

namespace {

// Compared word for word with the error's message, so a change of wording in the decoder has to be
// repeated here.
const QString invalidImageText =
    QStringLiteral("The file is incomplete or could not be decoded as an image.");

// The message a failed outcome carries, or "" for an image.
QString failureText(const Outcome<QImage>& outcome)
{
    // value() throws the stored failure, so the catch blocks sort it; cancellation comes first to
    // get its fixed word instead of a message.
    try {
        outcome.value();
    } catch (const CancelledError&) {
        return QStringLiteral("cancelled");
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// What a callback handed over and the thread it ran on; outcome stays empty until the callback has
// run, which is what the waits look for.
struct Delivered {
    std::optional<Outcome<QImage>> outcome;
    QThread* thread = nullptr;
};

TEST(FullImageDecoder, LoadsAFileAtFullSizeUprightOnItsOwnThread)
{
    TemporaryFolder folder;
    // EXIF orientation 6 asks for a quarter turn, so the 1600 × 1200 pixels stored in the file
    // must come out as 1200 × 1600.
    const QString path = writeFile(folder.file("photo.jpg"),
                                   jpegBytes(quadrantsOfSize(1600, 1200), 90, exifWithOrientation(6, false)));
    FullImageDecoder decoder;
    QObject context;
    Delivered delivered;
    const FullImageLoad load = decoder.loadFile(path, &context, [&](Outcome<QImage> outcome) {
        delivered.outcome = std::move(outcome);
        delivered.thread = QThread::currentThread();
    });
    ASSERT_TRUE(waitUntil([&] { return delivered.outcome.has_value(); }));
    EXPECT_EQ(delivered.thread, context.thread());
    const QImage image = delivered.outcome->value();
    EXPECT_EQ(image.size(), QSize(1200, 1600));
    const std::array<QRgb, 4> colours = quadrantColours(image);
    // JPEG keeps colours only approximately, hence the tolerance of 24 instead of an exact match.
    EXPECT_TRUE(closeTo(colours[0], qRgb(0, 0, 255), 24));
    EXPECT_TRUE(closeTo(colours[1], qRgb(255, 0, 0), 24));

    // Bytes in memory give the same picture.
    Delivered fromData;
    const FullImageLoad second =
        decoder.loadData(jpegBytes(quadrantsOfSize(1600, 1200), 90, exifWithOrientation(6, false)), &context,
                         [&](Outcome<QImage> outcome) { fromData.outcome = std::move(outcome); });
    ASSERT_TRUE(waitUntil([&] { return fromData.outcome.has_value(); }));
    EXPECT_EQ(fromData.outcome->value().size(), QSize(1200, 1600));
}

TEST(FullImageDecoder, FailsWithTheUsersTextForFilesItCannotReadWhole)
{
    TemporaryFolder folder;
    const QByteArray png = pngOf(quadrantsOfSize(300, 200));
    const QByteArray jpeg = jpegBytes(quadrantsOfSize(300, 200));
    struct Case {
        const char* label;
        QString path;
    };
    // Cutting 30 bytes removes the PNG's closing IEND chunk and a little before it, and the JPEG
    // loses its second half, so a decoder that accepted partial pictures would be caught by these
    // two cases.
    const Case cases[] = {
        {"truncated PNG", writeFile(folder.file("cut.png"), png.left(png.size() - 30))},
        {"truncated JPEG", writeFile(folder.file("cut.jpg"), jpeg.left(jpeg.size() / 2))},
        {"text", writeFile(folder.file("text.png"), "hello")},
    };
    FullImageDecoder decoder;
    QObject context;
    for (const Case& c : cases) {
        std::optional<Outcome<QImage>> outcome;
        const FullImageLoad load =
            decoder.loadFile(c.path, &context, [&](Outcome<QImage> result) { outcome = std::move(result); });
        ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); })) << c.label;
        EXPECT_EQ(failureText(*outcome), invalidImageText) << c.label;
        EXPECT_THROW(decoder.decodeFile(c.path), ImageCodecError) << c.label;
    }
    // A missing file fails with the system's own read error, not as a bad image.
    EXPECT_THROW(decoder.decodeFile(folder.file("missing.png")), SystemError);
    // The uncut bytes decode, so the truncated PNG above fails because of the cut and not because
    // of the fixture.
    EXPECT_EQ(decoder.decodeData(png).size(), QSize(300, 200));
}

TEST(FullImageDecoder, ACancelledLoadFailsWithCancellation)
{
    FullImageDecoder decoder;
    QObject context;
    std::optional<Outcome<QImage>> outcome;
    FullImageLoad load = decoder.loadData(pngOf(quadrantsOfSize(300, 200)), &context,
                                          [&](Outcome<QImage> result) { outcome = std::move(result); });
    // Cancelling does not silence the load: the callback still runs, with the cancellation as its
    // outcome, and the wait below relies on that.
    load.cancel();
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    EXPECT_EQ(failureText(*outcome), QStringLiteral("cancelled"));

    // The direct call is cancelled through a stop token; one that is already stopped makes it
    // throw even though the bytes are a good image.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(decoder.decodeData(pngOf(quadrants()), stop.get_token()), CancelledError);
}

TEST(FullImageDecoder, ALoadCancelledAfterItsDecodeFinishedStillFailsWithCancellation)
{
    FullImageDecoder decoder;
    // The first load answers on a thread whose event loop has not started, so its result waits there
    // while the test cancels it.
    QThread waiting;
    // Created without a parent, because a QObject that has one cannot be moved to another thread.
    // It is deleted when the thread finishes.
    auto* laterContext = new QObject;
    laterContext->moveToThread(&waiting);
    QObject::connect(&waiting, &QThread::finished, laterContext, &QObject::deleteLater);
    // The callback writes late on the waiting thread while the test polls it from its own, so both
    // sides take this lock.
    std::mutex mutex;
    std::optional<Outcome<QImage>> late;
    FullImageLoad first =
        decoder.loadData(pngOf(quadrantsOfSize(300, 200)), laterContext, [&](Outcome<QImage> result) {
            std::lock_guard lock(mutex);
            late = std::move(result);
        });
    // The decoder works in order: once the second load has answered, the first one's decode is done.
    QObject context;
    std::optional<Outcome<QImage>> second;
    const FullImageLoad after = decoder.loadData(pngOf(quadrants()), &context,
                                                 [&](Outcome<QImage> result) { second = std::move(result); });
    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    EXPECT_EQ(second->value().size(), QSize(48, 32));

    // The cancel has to come before the start: once the event loop runs, the finished image could
    // be delivered first.
    first.cancel();
    waiting.start();
    const bool answered = waitUntil([&] {
        std::lock_guard lock(mutex);
        return late.has_value();
    });
    // The thread is stopped and joined before the assertion that may leave the test, since
    // destroying a running QThread aborts the process. After wait() the outcome can be read
    // without the lock.
    waiting.quit();
    waiting.wait();
    ASSERT_TRUE(answered);
    EXPECT_EQ(failureText(*late), QStringLiteral("cancelled"));
}

} // namespace
