/*
 * Checks which movie reader and editor the services hand out, and that these outlast the work
 * using them. The first test runs the built-in parts on a movie it writes; the others pass in an
 * editor that blocks in inspect() on the test's latches. This lets the last test destroy the
 * services while pool work is known to be inside the editor.
 */
#include "platform/PlatformServices.h"

#include "support/MovieFixtures.h"
#include "support/TemporaryFolder.h"

#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>

namespace tessary {
namespace {

using namespace std::chrono_literals;

// An editor that only says what a file is; each inspection waits until it is let go. The latches are the
// test's, so they outlive the editor.
class HeldEditor final : public MovieEditor {
public:
    HeldEditor(std::latch& entered, std::latch& released)
        : m_entered(entered)
        , m_released(released)
    {}

    MovieSource inspect(const QString&) const override
    {
        // Announces the call before blocking. A latch must not be counted below zero, so with a
        // count of one a test may inspect only once.
        m_entered.count_down();
        m_released.wait();
        MovieSource source;
        source.duration = 7;
        return source;
    }
    void exportMovie(const QString&, const MovieEditPlan&, const QString&, std::stop_token) const override {}
    std::unique_ptr<PlannedMovieReader> openPlan(const QString&, const MovieEditPlan&) const override
    {
        return nullptr;
    }

private:
    std::latch& m_entered;
    std::latch& m_released;
};

TEST(PlatformServicesMovieTest, TheMoviePartsReadAndInspectRealMoviesAndAreMadeOnce)
{
    const test::TemporaryFolder folder;
    const QString movie = folder.file(QStringLiteral("movie.mp4"));
    test::movies::writeMovie(movie, {.size = {320, 240}, .seconds = 2});
    PlatformServices platform;

    const MovieSummary summary = platform.movieReader().read(movie, QSize(160, 160));
    EXPECT_TRUE(summary.playable);
    EXPECT_NEAR(summary.duration, 2, 0.1);
    // The frame keeps its proportions within the size asked for: 320x240 fitted into 160x160 is
    // halved to 160x120.
    EXPECT_EQ(summary.firstFrame.size(), QSize(160, 120));
    const MovieSource source = platform.movieEditor().inspect(movie);
    ASSERT_TRUE(source.video.has_value());
    EXPECT_EQ(source.video->naturalSize, QSizeF(320, 240));
    EXPECT_EQ(&platform.movieReader(), &platform.movieReader());
    EXPECT_EQ(&platform.movieEditor(), &platform.movieEditor());
}

TEST(PlatformServicesMovieTest, AGivenEditorIsTheOneHandedOut)
{
    std::latch entered(1);
    // A latch that starts at zero lets inspect() through at once.
    std::latch released(0);
    auto given = std::make_unique<HeldEditor>(entered, released);
    // Taken before the move, since the unique pointer is empty afterwards.
    const HeldEditor* editor = given.get();
    PlatformServices platform(PlatformServices::Parts{.movieEditor = std::move(given)});

    EXPECT_EQ(&platform.movieEditor(), editor);
    EXPECT_EQ(platform.movieEditor().inspect(QStringLiteral("any.mp4")).duration, 7);
}

TEST(PlatformServicesMovieTest, TheServicesEndOnlyAfterPoolWorkThatUsesTheirPartsHasEnded)
{
    std::latch entered(1);
    std::latch released(1);
    auto platform = std::make_unique<PlatformServices>(
        PlatformServices::Parts{.movieEditor = std::make_unique<HeldEditor>(entered, released)});
    const MovieEditor& editor = platform->movieEditor();
    std::atomic<bool> finished = false;
    QThreadPool::globalInstance()->start([&editor, &finished] {
        editor.inspect(QStringLiteral("any.mp4"));
        finished = true;
    });
    // Makes sure the work is already inside inspect() when the services are destroyed.
    entered.wait();
    // The work is let go a little later from elsewhere: services that did not wait for it would be gone
    // while it is still held.
    std::thread release([&released] {
        std::this_thread::sleep_for(200ms);
        released.count_down();
    });
    platform.reset();
    // Set only after inspect() has returned, so true here means that reset() waited for the task.
    EXPECT_TRUE(finished);
    // The thread uses a latch on this stack and has to end before the latch does.
    release.join();
}

} // namespace
} // namespace tessary
