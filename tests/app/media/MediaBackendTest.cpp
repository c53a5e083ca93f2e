/*
 * Loads a generated one-second clip in a QMediaPlayer while a message handler records what Qt
 * logs. chooseMediaBackend() runs before the player is created, and the handler is in place for
 * the player's whole life. Afterwards the record must hold no debug message but must hold a
 * warning sent on purpose.
 */
#include "app/media/MediaBackend.h"

#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QMediaPlayer>
#include <QProcess>
#include <QUrl>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tessary {
namespace {

// Static storage, because a Qt message handler is a plain function pointer and cannot capture a
// list local to the test.
std::vector<std::pair<QtMsgType, QString>>& received()
{
    static std::vector<std::pair<QtMsgType, QString>> messages;
    return messages;
}

void keep(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    received().emplace_back(type, text);
}

// The media plugin speaks once per process, on its first use: this suite is the only one in its process
// that plays a movie.
TEST(MediaBackend, PlayingAMovieWritesNoDebugChatterButWarningsStillShow)
{
    test::TemporaryFolder folder;
    const QString movie = folder.file(QStringLiteral("clip.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc=size=160x120:rate=25:duration=1", "-c:v", "libx264",
                                            "-pix_fmt", "yuv420p", movie});
    // Also false when the ffmpeg tool cannot be started.
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();

    chooseMediaBackend();
    const QtMessageHandler previous = qInstallMessageHandler(keep);
    {
        QMediaPlayer player;
        player.setSource(QUrl::fromLocalFile(movie));
        // InvalidMedia ends the wait too, so an unreadable clip fails at the status check below.
        EXPECT_TRUE(test::waitUntil([&] {
            return player.mediaStatus() == QMediaPlayer::LoadedMedia ||
                   player.mediaStatus() == QMediaPlayer::InvalidMedia;
        }));
        EXPECT_EQ(player.mediaStatus(), QMediaPlayer::LoadedMedia);
    }
    // Sent after the player is destroyed but before the old handler returns, so it lands in the
    // same record.
    qWarning("a warning");
    qInstallMessageHandler(previous);

    QStringList debug;
    QStringList warnings;
    for (const auto& [type, text] : received())
        (type == QtDebugMsg ? debug : warnings).append(text);
    EXPECT_TRUE(debug.isEmpty()) << debug.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(warnings.contains(QStringLiteral("a warning")));
}

} // namespace
} // namespace tessary
