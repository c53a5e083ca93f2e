/*
 * Checks how LibraryImports gathers single imports into batches. The first import starts a pause
 * of kImportBatchDelay, later ones join it, and importsArrived then hands on the whole batch. Time
 * moves only when the test advances the manual clock.
 */
#include "app/model/LibraryImports.h"

#include "support/ManualClock.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

StoredImage imported(const char* id)
{
    StoredImage image;
    image.id = QString::fromLatin1(id);
    return image;
}

QStringList idsOf(const QList<StoredImage>& batch)
{
    QStringList ids;
    for (const StoredImage& image : batch)
        ids.append(image.id);
    return ids;
}

} // namespace

TEST(LibraryImports, ABurstIsHandedOnOnceInArrivalOrderThePauseAfterItsFirstImport)
{
    ManualClock clock;
    LibraryImports imports(clock);
    QList<QStringList> arrived;
    QObject::connect(&imports, &LibraryImports::importsArrived,
                     [&](const QList<StoredImage>& batch) { arrived.append(idsOf(batch)); });

    imports.enqueueImportedItem(imported("a"));
    clock.advance(LibraryImports::kImportBatchDelay / 2);
    imports.enqueueImportedItem(imported("b"));
    imports.enqueueImportedItem(imported("a"));
    // The two imports that came halfway through did not start a timer, so the pause still runs
    // from the first.
    EXPECT_EQ(clock.timersStarted().size(), 1u);
    clock.advance(LibraryImports::kImportBatchDelay / 2);
    ASSERT_EQ(arrived.count(), 1);
    // An id that came twice is handed on twice; imports are not merged here.
    EXPECT_EQ(arrived.constFirst(), (QStringList{"a", "b", "a"}));

    // The next import opens a new batch with a pause of its own.
    imports.enqueueImportedItem(imported("c"));
    // One millisecond short of the full pause, the second batch must still be waiting.
    clock.advance(LibraryImports::kImportBatchDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(arrived.count(), 1);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_EQ(arrived.count(), 2);
    EXPECT_EQ(arrived.at(1), QStringList{"c"});
}

TEST(LibraryImports, ImportsStillWaitingAreDroppedWithTheImports)
{
    ManualClock clock;
    int handedOn = 0;
    {
        LibraryImports imports(clock);
        QObject::connect(&imports, &LibraryImports::importsArrived, [&] { ++handedOn; });
        imports.enqueueImportedItem(imported("a"));
    }
    // The clock outlives the imports, so time passing must not reach the destroyed object.
    clock.advance(LibraryImports::kImportBatchDelay);
    EXPECT_EQ(handedOn, 0);
}
