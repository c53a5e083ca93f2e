#include "core/image/ImageFile.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageCodecError.h"
#include "platform/common/Error.h"
#include "support/TemporaryFolder.h"

#include <QFile>
#include <QImage>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A file of the given size whose first bytes are given and the rest a hole, so a test can have a
// file of gigabytes without writing them.
void writeSparse(const QString& path, const QByteArray& start, qint64 size)
{
    writeBytes(path, start);
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), off_t(size)), 0);
}

QByteArray smallPng()
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(qRgb(10, 200, 30));
    return ImageCodec::encodePNG(image);
}

TEST(ImageFile, ReadsAnImageWholeAndRefusesWhatCannotBeOneBeforeReadingIt)
{
    test::TemporaryFolder folder;
    const QByteArray png = smallPng();
    writeBytes(folder.file("capture.png"), png);
    EXPECT_EQ(ImageFile::read(folder.file("capture.png")), png);

    // A PNG signature in front of more bytes than any image within the limits can take.
    writeSparse(folder.file("huge.png"), png.first(16), ImageFile::maximumSize + 1);
    // Gigabytes of something that is no image at all.
    writeSparse(folder.file("not-an-image.png"), "just text, then nothing", 512LL * 1024 * 1024);
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder.file("pipe.png")).constData(), 0600), 0);
    for (const char* name : {"huge.png", "not-an-image.png", "pipe.png"}) {
        try {
            ImageFile::read(folder.file(name));
            ADD_FAILURE() << name << " was read";
        } catch (const ImageCodecError& error) {
            EXPECT_EQ(error.code(), ImageCodecError::Code::invalidImage) << name;
        }
    }

    const struct {
        QString path;
        int errorNumber;
    } unreadable[] = {
        {folder.file("missing.png"), ENOENT},
        {folder.path(), EISDIR},
    };
    for (const auto& c : unreadable) {
        try {
            ImageFile::read(c.path);
            ADD_FAILURE() << c.path.toStdString() << " was read";
        } catch (const SystemError& error) {
            EXPECT_EQ(error.errorNumber(), c.errorNumber) << c.path.toStdString();
        }
    }
}

} // namespace
} // namespace tessary
