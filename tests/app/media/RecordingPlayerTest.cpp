/*
 * Drives a RecordingPlayer view through showing, playing, changing files and hiding, using short
 * movies made with the ffmpeg tool. The view has a QMediaPlayer only while it is shown with a
 * file: showing it creates a stopped player, and hiding it or setting another file destroys the
 * current one. The tests therefore fetch player() anew after such a step, and wait for the media
 * to load before they check the position, the duration or the poster.
 */
#include "app/media/RecordingPlayer.h"

#include "app/media/ScreenshotThumbnail.h"
#include "app/model/LibraryItem.h"

#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"

#include <QImage>
#include <QLabel>
#include <QMediaPlayer>
#include <QPointer>
#include <QProcess>
#include <QSlider>
#include <QToolButton>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <QVideoWidget>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

// A two-second H.264/AAC MP4 made by the ffmpeg tool: a test pattern and a tone.
QString makeMovie(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error",     "-y",
                  "-f",           "lavfi",     "-i",        "testsrc=size=320x240:rate=25:duration=2",
                  "-f",           "lavfi",     "-i",        "sine=frequency=440:duration=2",
                  "-c:v",         "libx264",   "-pix_fmt",  "yuv420p",
                  "-c:a",         "aac",       "-shortest", path});
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // QString; a failed run is recorded here and the path is returned all the same.
    EXPECT_TRUE(ffmpeg.waitForFinished(60'000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// Encodes the two movies once for the whole suite and shares them through static members, so a
// test must leave both files as they are.
class RecordingPlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new TemporaryFolder;
        movie = makeMovie(folder->file(QStringLiteral("first.mp4")));
        otherMovie = makeMovie(folder->file(QStringLiteral("second.mp4")));
    }
    static void TearDownTestSuite() { delete folder; }

    // Waits until loading has ended either way. InvalidMedia counts as well, so a true answer does
    // not yet mean that the movie can be played.
    static bool loaded(QMediaPlayer* player)
    {
        return waitUntil([&] {
            return player->mediaStatus() == QMediaPlayer::LoadedMedia ||
                   player->mediaStatus() == QMediaPlayer::InvalidMedia;
        });
    }

    static inline TemporaryFolder* folder = nullptr;
    static inline QString movie;
    static inline QString otherMovie;
};

TEST_F(RecordingPlayerTest, PlaysAnH264AacMovieOnlyWhenAsked)
{
    RecordingPlayer view;
    view.setFile(movie);
    // Setting a file on a hidden view creates no player; that happens in show().
    EXPECT_EQ(view.player(), nullptr);
    view.resize(320, 280);
    view.show();
    QMediaPlayer* player = view.player();
    ASSERT_NE(player, nullptr);
    ASSERT_TRUE(loaded(player));
    ASSERT_EQ(player->mediaStatus(), QMediaPlayer::LoadedMedia) << player->errorString().toStdString();
    // Both values are in milliseconds, so the slider's range is the movie's duration of two
    // seconds.
    EXPECT_EQ(player->duration(), 2000);
    EXPECT_EQ(view.positionSlider()->maximum(), 2000);
    EXPECT_EQ(player->playbackState(), QMediaPlayer::StoppedState);
    EXPECT_EQ(player->position(), 0);

    int frames = 0;
    // Counts only valid frames. The position could advance without any picture reaching the
    // widget, so the wait below asks for both: past 300 ms, where 25 frames a second make about
    // seven, more than three must have arrived.
    QObject::connect(view.videoWidget()->videoSink(), &QVideoSink::videoFrameChanged, &view,
                     [&](const QVideoFrame& frame) { frames += frame.isValid() ? 1 : 0; });
    view.playButton()->click();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PlayingState);
    ASSERT_TRUE(waitUntil([&] { return player->position() > 300 && frames > 3; }))
        << player->position() << " ms, " << frames << " frames";
    EXPECT_GT(view.positionSlider()->value(), 0);

    // The same button pauses while the movie is playing.
    view.playButton()->click();
    EXPECT_EQ(player->playbackState(), QMediaPlayer::PausedState);
}

TEST_F(RecordingPlayerTest, AnotherFilePausesTheFirstAndLoadsWithoutPlaying)
{
    RecordingPlayer view;
    view.setFile(movie);
    view.show();
    // A QPointer turns null when its object is destroyed, so the test can see the player go
    // without touching freed memory.
    QPointer<QMediaPlayer> first = view.player();
    ASSERT_TRUE(loaded(first));
    first->play();
    ASSERT_TRUE(waitUntil([&] { return first->position() > 0; }));

    view.setFile(otherMovie);
    EXPECT_TRUE(first.isNull()); // paused and let go
    // The view is still shown, so the new file gets its player at once, without another show().
    QMediaPlayer* second = view.player();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->source(), QUrl::fromLocalFile(otherMovie));
    ASSERT_TRUE(loaded(second));
    EXPECT_EQ(second->mediaStatus(), QMediaPlayer::LoadedMedia);
    EXPECT_EQ(second->playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(RecordingPlayerTest, HidingStopsPlaybackAndShowingAgainStartsFreshFromTheBeginning)
{
    RecordingPlayer view;
    view.setFile(movie);
    view.show();
    QPointer<QMediaPlayer> player = view.player();
    ASSERT_TRUE(loaded(player));
    player->play();
    ASSERT_TRUE(waitUntil([&] { return player->position() > 0; }));

    // Hiding destroys the player instead of pausing it, which leaves the play button with nothing
    // to act on.
    view.hide();
    EXPECT_TRUE(player.isNull());
    EXPECT_EQ(view.player(), nullptr);
    EXPECT_FALSE(view.playButton()->isEnabled());

    view.show();
    ASSERT_NE(view.player(), nullptr);
    ASSERT_TRUE(loaded(view.player()));
    // The new player starts at 0 although the old one had already moved past it.
    EXPECT_EQ(view.player()->position(), 0);
    EXPECT_EQ(view.player()->playbackState(), QMediaPlayer::StoppedState);
}

TEST_F(RecordingPlayerTest, ThePosterStandsInUntilTheMovieFirstPlaysAndTheTimeIsShown)
{
    QImage red(320, 240, QImage::Format_RGB32);
    red.fill(Qt::red);
    const QString poster = folder->file(QStringLiteral("poster.png"));
    ASSERT_TRUE(red.save(poster));
    LibraryItem item{.id = QStringLiteral("AAAAAAAA-0000-4000-8000-000000000001")};
    item.url = movie;
    item.mediaKind = MediaKind::video;
    item.posterURL = poster;

    RecordingPlayer view;
    view.setItem(item);
    view.resize(320, 280);
    view.show();
    ASSERT_TRUE(loaded(view.player()));
    EXPECT_EQ(view.player()->source(), QUrl::fromLocalFile(movie));
    // True as soon as the movie is loaded, whether or not the poster's own picture has arrived;
    // the next check waits for that picture.
    EXPECT_TRUE(view.showsPoster());
    EXPECT_TRUE(
        waitUntil([&] { return view.posterView()->shows() == ScreenshotThumbnail::Shows::thumbnail; }));
    EXPECT_EQ(view.timeLabel()->text(), QStringLiteral("0:00 / 0:02"));

    view.playButton()->click();
    // The poster goes with the click itself, before any wait for a frame.
    EXPECT_FALSE(view.showsPoster());
    QMediaPlayer* player = view.player();
    // The label counts whole seconds, so a position of 1000 ms reads 0:01. Only its start is
    // compared, as the total follows it.
    ASSERT_TRUE(waitUntil([&] { return player->position() >= 1000; }));
    EXPECT_TRUE(view.timeLabel()->text().startsWith(QStringLiteral("0:01")))
        << view.timeLabel()->text().toStdString();
    view.playButton()->click();
    EXPECT_FALSE(view.showsPoster()) << "a paused movie shows its own frame";

    // A fresh appearance starts from the poster again.
    view.hide();
    // With the player gone the total falls back to zero too, until the next load.
    EXPECT_EQ(view.timeLabel()->text(), QStringLiteral("0:00 / 0:00"));
    view.show();
    ASSERT_TRUE(loaded(view.player()));
    EXPECT_TRUE(view.showsPoster());

    // Without a poster there is nothing to stand in.
    RecordingPlayer bare;
    // setFile passes only the movie's path, so this view has no poster to show.
    bare.setFile(movie);
    bare.show();
    ASSERT_TRUE(loaded(bare.player()));
    EXPECT_FALSE(bare.showsPoster());
}

} // namespace
