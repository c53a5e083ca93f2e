#pragma once

#include "app/model/LibraryModel.h"
#include "core/capture/CaptureSource.h"
#include "core/image/ImageCodec.h"
#include "core/library/StoredImage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/CapturedImage.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/sqlite/SqliteConnection.h"
#include "support/EventLoop.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/MovieRoles.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tessary::test {

// Holds each thread that passes it until it is opened. A test opens it on every path (a scope guard),
// so no thread is left waiting when an assertion ends the test early.
class Gate {
public:
    // On the held thread.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_reached = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool reached()
    {
        const std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_open = false;
};

// A model on a real library in a temporary folder (the default layout: the files in Pictures/Tessary,
// the database in the data folder), with a real settings file and a clock the test moves. A second
// store on the same library seeds it and reads it back.
class LibraryModelFixture : public ::testing::Test {
protected:
    static constexpr Timestamp kStart = Timestamp::fromUnixSeconds(1'717'000'000);

    TemporaryFolder folder;
    ManualClock clock{kStart};
    ApplicationActivity activity;
    std::unique_ptr<SettingsStore> settings =
        std::make_unique<SettingsStore>(folder.file(QStringLiteral("config/defaults.json")));
    std::atomic<int> searches{0};
    // Runs on the store's thread as a search reaches the store, after it is counted.
    std::function<void(const LibrarySearchRequest&)> onSearch;
    // Run on the thread of the step as a video-edit save or a deletion for good of the models made here
    // reaches each checkpoint; set before the model is made.
    std::function<void(VideoEditPhase)> onVideoEditPhase;
    std::function<void(CleanupPhase)> onCleanupPhase;
    // What the models made here ask the user and where they show files; none unless a test sets them.
    LibraryDialogs* dialogs = nullptr;
    FileManager* fileManager = nullptr;

    LibraryFolders folders() const
    {
        return LibraryFolders{.applicationData = folder.file(QStringLiteral("data")),
                              .pictures = folder.file(QStringLiteral("Pictures"))};
    }
    QString imageRoot() const { return folder.file(QStringLiteral("Pictures/Tessary")); }
    QString databasePath() const { return folder.file(QStringLiteral("data/library.sqlite")); }

    LibraryStorage::Checkpoints checkpoints()
    {
        return {.videoEdit = onVideoEditPhase, .cleanup = onCleanupPhase};
    }

    // The seeding store, dated by its own clock so captures can be trashed in the past.
    ImageStore& seed(Clock& seedClock)
    {
        if (!m_seed) {
            QDir().mkpath(folder.file(QStringLiteral("data")));
            ImageStore::Options options = test::withMovies();
            options.databasePath = databasePath();
            options.clock = &seedClock;
            m_seed = std::make_unique<ImageStore>(imageRoot(), std::move(options));
        }
        return *m_seed;
    }
    ImageStore& seed() { return seed(clock); }

    StoredImage addCapture(Timestamp createdAt, const QString& title = {})
    {
        StoredImage image = seed().saveImage(pngOf(6, 4), QStringLiteral("png"), createdAt, std::nullopt);
        if (!title.isEmpty()) {
            seed().updateMetadata(image.id, title, false, std::nullopt, std::nullopt, std::nullopt);
            image.title = title;
        }
        return image;
    }

    // Text recognition of everything stored so far counts as done, so no result arrives meanwhile.
    void markRecognised()
    {
        execute(QStringLiteral("UPDATE ocr_jobs SET state = 'complete'"));
        execute(QStringLiteral("UPDATE revisions SET ocrState = 'complete'"));
    }

    void execute(const QString& sql)
    {
        seed().prepare().database().write([&](SqliteConnection& c) { c.execute(sql); });
    }

    // With folder events, folders can be watched.
    std::unique_ptr<LibraryModel> makeModel(FolderEventSource* folderEvents = nullptr)
    {
        return std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .timeZone = [] { return QTimeZone::utc(); },
            .searchStarted =
                [this](const LibrarySearchRequest& request) {
                    ++searches;
                    if (onSearch)
                        onSearch(request);
                },
            .folderEvents = folderEvents,
            .dialogs = dialogs,
            .fileManager = fileManager,
            .storeCheckpoints = checkpoints(),
            .movies = {.reader = &test::movieReader(), .editor = &test::movieEditor()},
        });
    }

    // Opens the library and waits until every step of the opening has ended.
    void start(LibraryModel& model)
    {
        bool done = false;
        model.start([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }

    // How many delays of this length have been started on the clock so far.
    size_t pausesOf(std::chrono::nanoseconds pause) const
    {
        const std::vector<std::chrono::nanoseconds> started = clock.timersStarted();
        return size_t(std::count(started.begin(), started.end(), pause));
    }

    // The model's pending short delays (batches, detail writes, search), without the calendar's check,
    // which is always pending beside them.
    std::vector<std::chrono::nanoseconds> pendingDelays() const
    {
        std::vector<std::chrono::nanoseconds> delays = clock.pendingTimers();
        std::erase_if(delays,
                      [](std::chrono::nanoseconds delay) { return delay >= std::chrono::seconds(1); });
        return delays;
    }

    // Waits until the nth delay of this length has been started, then moves the clock past it.
    void endPause(std::chrono::nanoseconds pause, size_t nth)
    {
        ASSERT_TRUE(waitUntil([&] { return pausesOf(pause) >= nth; }));
        clock.advance(pause);
    }

    // Saves a small capture and searches for query, both queued behind whatever the store is doing, and waits
    // until both have ended with a hit listed (the new capture may set the search going once more): answers
    // the capture's outcome, or nothing when they did not end.
    std::optional<Outcome<StoredImage>> captureAndSearch(LibraryModel& model, const QString& query)
    {
        QImage pixels(6, 4, QImage::Format_RGB32);
        pixels.fill(Qt::darkCyan);
        std::optional<Outcome<StoredImage>> captured;
        const size_t searchPauses = pausesOf(LibrarySearch::kSearchDelay);
        // The search has ended once it was seen under way and then not.
        bool searchRunning = false;
        bool searched = false;
        const QObject listening;
        QObject::connect(&model.search(), &LibrarySearch::searchingChanged, &listening, [&] {
            if (model.search().searching())
                searchRunning = true;
            else if (searchRunning)
                searched = true;
        });
        model.saveCapture(
            CapturedImage{.pixels = pixels, .size = pixels.size(), .png = ImageCodec::encodePNG(pixels)},
            CaptureSource(CaptureSource::Kind::region, {}),
            [&](Outcome<StoredImage> outcome) { captured = std::move(outcome); });
        model.query().setQuery(query);
        endPause(LibrarySearch::kSearchDelay, searchPauses + 1);
        if (!waitUntil([&] {
                return captured && searched && !model.search().searching() &&
                       !model.search().searchResults().isEmpty();
            }))
            return std::nullopt;
        return captured;
    }

private:
    std::unique_ptr<ImageStore> m_seed;
};

template <typename Items> inline QStringList idsOf(const Items& items)
{
    QStringList ids;
    for (const LibraryItem& item : items)
        ids.append(item.id);
    return ids;
}

} // namespace tessary::test
