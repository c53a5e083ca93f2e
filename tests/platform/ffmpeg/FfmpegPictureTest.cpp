/*
 * Tests the conversions between QImage and FFmpeg frames, above all their memory bounds. Writes
 * past a picture show up in GuardedImage, whose guard bytes follow the pixels; reads past one hit
 * the inaccessible page that PageEndImage puts right after the last pixel. solidFrame makes the
 * decoded input for scaleFrameInto, and near allows for the rounding of the colour conversion. The
 * other tests check which target images are turned down and that copyIntoPaddedFrame makes an
 * independent copy.
 */
#include "platform/ffmpeg/FfmpegPicture.h"
#include "platform/MovieEncoder.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QColor>
#include <QImage>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

using namespace tessary;

namespace {

// A decoded picture of one colour, as the H.264 decoder hands it out: studio-range YCbCr.
PictureFramePointer solidFrame(QSize size, AVPixelFormat format, const QColor& colour)
{
    PictureFramePointer frame(av_frame_alloc());
    frame->format = format;
    frame->width = size.width();
    frame->height = size.height();
    // The buffers are sized from the format, width and height set above, so those come first.
    // FFmpeg may pad the rows, which is why linesize, not the width, gives the length to fill
    // below.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    const double r = colour.redF(), g = colour.greenF(), b = colour.blueF();
    // For QColor(200, 40, 90) this gives Y 96, Cb 126 and Cr 194, the fractions cut off.
    const int values[3] = {int(16 + 65.481 * r + 128.553 * g + 24.966 * b),
                           int(128 - 37.797 * r - 74.203 * g + 112.0 * b),
                           int(128 + 112.0 * r - 93.786 * g - 18.214 * b)};
    const int chromaRows = format == AV_PIX_FMT_YUV420P ? (size.height() + 1) / 2 : size.height();
    for (int plane = 0; plane < 3; ++plane)
        std::memset(frame->data[plane], values[plane],
                    size_t(frame->linesize[plane]) * size_t(plane == 0 ? size.height() : chromaRows));
    return frame;
}

bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
           std::abs(a.blue() - b.blue()) < 12;
}

// An RGB888 image over memory of exactly its own size, followed by guard bytes that must stay as they are.
class GuardedImage {
public:
    // Rows are rounded up to a multiple of 4 bytes: a width of 15 takes 45 bytes and gets 48. The
    // initialisers build on one another and run in the order the members are declared, so that
    // order has to stay.
    explicit GuardedImage(QSize size)
        : m_bytesPerLine((size.width() * 3 + 3) & ~3)
        , m_size(qsizetype(m_bytesPerLine) * size.height())
        , m_memory(size_t(m_size + kGuard), kPattern)
        , m_image(m_memory.data(), size.width(), size.height(), m_bytesPerLine, QImage::Format_RGB888)
    {}

    // Returned by reference, since a write to a copy of the QImage would detach it into memory of
    // its own, out of sight of the guard.
    QImage& image() { return m_image; }
    // The first byte past the picture that was written, or -1.
    int firstWrittenPast() const
    {
        for (int i = 0; i < kGuard; ++i) {
            if (m_memory[size_t(m_size + i)] != kPattern)
                return i;
        }
        return -1;
    }

private:
    static constexpr int kGuard = 256;
    static constexpr uchar kPattern = 0xA5;
    int m_bytesPerLine;
    qsizetype m_size;
    std::vector<uchar> m_memory;
    QImage m_image;
};

struct ScaleCase {
    QSize from;
    QSize to;
};

// Two entries shrink the picture, the others keep its size. Among them are odd widths, whose rows
// are padded, and very narrow or flat pictures.
const std::vector<ScaleCase> kScaleCases = {
    {{2, 2}, {2, 2}},
    {{3, 5}, {3, 5}},
    {{8, 8}, {8, 8}},
    {{12, 480}, {12, 480}},
    {{15, 15}, {15, 15}},
    {{16, 16}, {16, 16}},
    {{341, 200}, {341, 200}},
    {{639, 479}, {639, 479}},
    {{1000, 1000}, {640, 640}},
    {{1920, 1080}, {640, 360}},
    {{1000, 1000}, {1000, 1000}},
    {{24, 2}, {24, 2}},
    {{480, 12}, {480, 12}},
};

TEST(FfmpegPicture, aFrameIsScaledIntoTheWholeImageAndNothingPastIt)
{
    for (const AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P}) {
        for (const ScaleCase& c : kScaleCases) {
            SCOPED_TRACE(testing::Message()
                         << (format == AV_PIX_FMT_YUV420P ? "4:2:0 " : "4:4:4 ") << c.from.width() << "x"
                         << c.from.height() << " to " << c.to.width() << "x" << c.to.height());
            const PictureFramePointer frame = solidFrame(c.from, format, QColor(200, 40, 90));
            ASSERT_TRUE(frame);
            GuardedImage guarded(c.to);
            ASSERT_TRUE(scaleFrameInto(*frame, guarded.image()));
            EXPECT_EQ(guarded.firstWrittenPast(), -1);
            const QImage& image = guarded.image();
            // The image's memory starts out as the guard pattern, so a pixel left unwritten reads
            // as 165, 165, 165, far from the expected colour. The last pixel shows that the far
            // corner was reached.
            for (const QPoint p : {QPoint(0, 0), QPoint(image.width() - 1, image.height() - 1),
                                   QPoint(image.width() / 2, image.height() / 2)})
                EXPECT_TRUE(near(image.pixelColor(p), QColor(200, 40, 90)))
                    << p.x() << "," << p.y() << " " << image.pixelColor(p).name().toStdString();
        }
    }
}

TEST(FfmpegPicture, onlyAnRgbImageIsScaledInto)
{
    const PictureFramePointer frame = solidFrame({16, 16}, AV_PIX_FMT_YUV420P, Qt::red);
    QImage other(16, 16, QImage::Format_RGB32);
    EXPECT_FALSE(scaleFrameInto(*frame, other));
    QImage none;
    EXPECT_FALSE(scaleFrameInto(*frame, none));
}

// Memory for a picture that ends where a page no one may touch begins: reading past the picture's last row
// stops the process.
class PageEndImage {
public:
    // The picture is pushed to the end of its whole pages. With 4096-byte pages, 12x480 needs
    // 23040 bytes, so span is 24576, the picture starts 1536 bytes in, and the page after span is
    // made inaccessible.
    explicit PageEndImage(QSize size)
    {
        const qsizetype bytes = qsizetype(size.width()) * 4 * size.height();
        const qsizetype page = sysconf(_SC_PAGESIZE);
        const qsizetype span = (bytes + page - 1) / page * page;
        m_length = size_t(span + page);
        m_memory = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_memory == MAP_FAILED ||
            mprotect(static_cast<uchar*>(m_memory) + span, size_t(page), PROT_NONE) != 0)
            throw std::runtime_error("no guarded memory");
        uchar* start = static_cast<uchar*>(m_memory) + span - bytes;
        m_image = QImage(start, size.width(), size.height(), size.width() * 4, QImage::Format_RGB32);
        m_image.fill(QColor(30, 160, 220));
    }
    ~PageEndImage()
    {
        // The image does not own the mapping, so it is let go before the memory under it is.
        m_image = QImage();
        munmap(m_memory, m_length);
    }
    PageEndImage(const PageEndImage&) = delete;
    PageEndImage& operator=(const PageEndImage&) = delete;

    const QImage& image() const { return m_image; }

private:
    void* m_memory = nullptr;
    size_t m_length = 0;
    QImage m_image;
};

TEST(FfmpegPicture, theEncoderReadsNothingPastTheFramesItIsGiven)
{
    test::TemporaryFolder folder;
    // Odd source sizes are paired with the next even movie size, such as 3x5 with 4x6.
    for (const ScaleCase& c : std::vector<ScaleCase>{{{1, 1}, {2, 2}},
                                                     {{2, 2}, {2, 2}},
                                                     {{3, 5}, {4, 6}},
                                                     {{7, 9}, {8, 10}},
                                                     {{12, 480}, {12, 480}},
                                                     {{15, 15}, {16, 16}},
                                                     {{341, 200}, {342, 200}},
                                                     {{639, 479}, {640, 480}}}) {
        SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height());
        const std::unique_ptr<MovieEncoder> encoder =
            MovieEncoder::open({.path = folder.file("movie.mp4"), .size = c.to, .videoBitRate = 1'000'000});
        const PageEndImage frame(c.from);
        // Given twice: the second time it is held by the encoder until the next frame comes.
        encoder->appendVideo(encoder->convertVideo(frame.image()), std::chrono::milliseconds(0));
        encoder->appendVideo(encoder->convertVideo(frame.image()), std::chrono::milliseconds(100));
        // Finishing has to happen while frame is alive: it is declared after the encoder, so its
        // memory is unmapped before the encoder is destroyed.
        encoder->finish(std::chrono::milliseconds(200));
    }
}

TEST(FfmpegPicture, aPaddedFrameIsACopyOfTheImage)
{
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            image.setPixelColor(x, y, QColor(x * 40, y * 80, 7));
    }
    PictureFramePointer frame;
    ASSERT_TRUE(copyIntoPaddedFrame(image, frame));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->format, AV_PIX_FMT_BGR0);
    EXPECT_EQ(QSize(frame->width, frame->height), QSize(5, 3));
    // Rows are compared one by one, 5 pixels of 4 bytes each, because the frame's rows may be
    // longer than 20 bytes.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(std::memcmp(frame->data[0] + y * frame->linesize[0], image.constScanLine(y), 20), 0) << y;
    // The copy is its own.
    image.fill(Qt::black);
    // The first byte of pixel (4, 2) is its blue, set to 7 above; it would now be 0 if the frame
    // shared the image's memory.
    EXPECT_EQ(frame->data[0][4 * 4 + 2 * frame->linesize[0] + 0], 7);
}

} // namespace
