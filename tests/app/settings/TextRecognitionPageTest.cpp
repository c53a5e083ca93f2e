/*
 * Checks that the text recognition page follows its queue and that its button controls it, using a
 * real image store and real recognition. The page shows the queue's counts as text, and the button
 * pauses or resumes the queue while its own label flips. Images are saved first, then the queue is
 * started by the test, and what was read is confirmed by searching the store. TearDown stops the
 * queue before the objects it works on go away.
 */
#include "app/settings/OCRQueueControls.h"

#include "core/library/StoredImage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/ImageStore.h"
#include "support/EventLoop.h"
#include "support/ImageFixtures.h"
#include "support/TemporaryFolder.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

const Timestamp kSaved = Timestamp::fromUnixSeconds(1'750'000'000);

// The page over a real queue on a real library, with Tesseract doing the reading.
class TextRecognitionPageTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    // Each member is built on the one before it, so their order must stay: folder, store, queue,
    // page.
    ImageStore store{folder.file(QStringLiteral("Library"))};
    OCRQueue queue{store};
    OCRQueueControls page{queue};

    QString counts() const { return page.countsLabel()->text(); }
    QString button() const { return page.pauseButton()->text(); }
    void press() { QTest::mouseClick(page.pauseButton(), Qt::LeftButton); }

    // Runs before the members are destroyed and also after a failed assertion, so no worker
    // outlives a test with work left. The first test never starts the queue, so stop() is also
    // called on an idle one.
    void TearDown() override { queue.stop(); }
};

} // namespace

TEST_F(TextRecognitionPageTest, EmptyQueueShowsZeroCountsAndPauseFlipsAtOnce)
{
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(counts(), QStringLiteral("0 queued \u00b7 0 running \u00b7 0 failed"));
    EXPECT_EQ(button(), QStringLiteral("Pause OCR"));

    press();
    // There is no wait between the press and the check: both the queue's state and the label must
    // change within the click.
    EXPECT_TRUE(queue.isPaused());
    EXPECT_EQ(button(), QStringLiteral("Resume OCR"));
    press();
    EXPECT_FALSE(queue.isPaused());
    EXPECT_EQ(button(), QStringLiteral("Pause OCR"));
}

TEST_F(TextRecognitionPageTest, PauseHoldsARealQueueAndResumeReadsEveryImage)
{
    const QStringList words{QStringLiteral("Harbour"), QStringLiteral("Lantern"), QStringLiteral("Meadow"),
                            QStringLiteral("Compass"), QStringLiteral("Orchard")};
    QStringList ids;
    // Each image has one word of its own beside two they share, so a search for that word can
    // match a single image. The ids are collected in the order of the words.
    for (const QString& word : words)
        ids.append(store
                       .saveImage(images::textPng({word + QStringLiteral(" quarterly report")}),
                                  QStringLiteral("png"), kSaved, std::nullopt)
                       .id);
    page.show();
    // Paused before the start, so the worker has no chance to take an image in between.
    press();
    queue.start();

    // Paused, the worker only counts: all five wait and none is read.
    ASSERT_TRUE(waitUntil(
        [&] { return counts() == QStringLiteral("5 queued \u00b7 0 running \u00b7 0 failed"); }, 10s))
        << counts().toStdString();
    // Time for a worker that ignored the pause to begin reading; the counts and the search would
    // then both give it away.
    QTest::qWait(1500);
    EXPECT_EQ(counts(), QStringLiteral("5 queued \u00b7 0 running \u00b7 0 failed"));
    EXPECT_TRUE(store.search(LibrarySearchRequest{.query = words[0], .limit = 10}).isEmpty());

    press();
    EXPECT_EQ(button(), QStringLiteral("Pause OCR"));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The zero counts alone would not prove that work was done, since an empty queue shows
            // the same text. The state of the last image shows that reading took place.
            return counts() == QStringLiteral("0 queued \u00b7 0 running \u00b7 0 failed") &&
                   store.loadImage(ids.last())->ocrState == OCRState::complete;
        },
        120s))
        << counts().toStdString();
    for (int i = 0; i < words.size(); ++i) {
        const QList<LibrarySearchResult> found =
            store.search(LibrarySearchRequest{.query = words[i], .limit = 10});
        // The limit of 10 leaves room for wrong matches, so a size of 1 means that no other image
        // was found by this word.
        ASSERT_EQ(found.size(), 1) << words[i].toStdString();
        EXPECT_EQ(found[0].id(), ids[i]);
    }
}
