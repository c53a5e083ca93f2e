/*
 * Exercises sealed item records as they are committed through Staging into Items, recovered at the
 * next unlock, set aside in Quarantine, listed, and used to decide which assets may go. A test
 * writes through the store or plants files directly with writeSealedRecord and writeFile. Recovery
 * runs inside reopen(), so planted Staging files are judged there, while listScreenshots renews
 * the count of damaged items and the known asset references. Results are read from folder names,
 * byte snapshots and loadBundle.
 */
#include "ProtectedStoreFixture.h"

#include "core/protected/ProtectedCommitPhase.h"
#include "platform/posix/FileSystem.h"
#include "support/FileModes.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <vector>

namespace tessary::test {
namespace {

using Code = ProtectedError::Code;
using Phase = ProtectedCommitPhase;

// Hidden and System entries are included so that dotfiles count too, and sorting by name makes the
// result comparable with a fixed list. A missing folder also gives an empty list, so isEmpty()
// does not prove that the folder exists.
QStringList namesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// The version after bundle, as an edit derives it.
ProtectedBundle successorOf(const ProtectedBundle& bundle, const QString& title)
{
    // The copy keeps metadata.id, so the result is the same item. Recovery depends on the other
    // two links: after generation 0 comes generation 1, with the old revisionID as its parent.
    ProtectedBundle next = bundle;
    next.metadata.title = title;
    next.parentRevisionID = bundle.revisionID;
    next.revisionID = QUuid::createUuid();
    next.generation = bundle.generation + 1;
    return next;
}

class ProtectedStoreRecords : public ProtectedStoreTest {
protected:
    void SetUp() override { setUpAndOpen(); }

    ProtectedBundle committedItem(const QString& title = "First")
    {
        ProtectedBundle bundle = inlineBundle(QUuid::createUuid());
        bundle.metadata.title = title;
        store->writeBundle(bundle, *token);
        return bundle;
    }
};

TEST_F(ProtectedStoreRecords, ACommittedVersionReadsBackAndLeavesNothingStaged)
{
    const ProtectedBundle first = committedItem();
    EXPECT_EQ(store->loadBundle(first.metadata.id, *token), first);
    const ProtectedBundle second = successorOf(first, "Second");
    store->writeBundle(second, *token);
    EXPECT_EQ(store->loadBundle(first.metadata.id, *token), second);
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());
    EXPECT_EQ(namesIn(at("Items")), QStringList{Uuid::text(first.metadata.id) + ".sealed"});
    EXPECT_TRUE(entriesNotPrivate(root()).isEmpty()) << entriesNotPrivate(root()).join(", ").toStdString();
}

TEST_F(ProtectedStoreRecords, EachFailurePhaseFailsOnceAsTheCommitTableSays)
{
    struct Case {
        Phase phase;
        std::vector<Phase> seen;
        bool newVersionInItems;
        int stagedLeft;
    };
    // Both cases end in the same error yet differ on disk. A stop at ciphertextStaged leaves the
    // first version in Items and one staged file; a stop at promoted comes after the move, so
    // Items already holds the second version and Staging is empty.
    const std::vector<Case> cases{
        {Phase::ciphertextStaged, {Phase::ciphertextStaged}, false, 1},
        {Phase::promoted, {Phase::ciphertextStaged, Phase::promoted}, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.phase));
        const ProtectedBundle first = committedItem();
        const ProtectedBundle second = successorOf(first, "Second");
        std::vector<Phase> seen;
        // The observer refers to seen, which lives for one round. It is cleared further down,
        // before the next round's committedItem() could call it with seen gone.
        store->setCommitObserver([&](Phase phase) { seen.push_back(phase); });
        store->setFailurePhase(c.phase);
        EXPECT_EQ(protectedCodeOf([&] { store->writeBundle(second, *token); }), Code::interrupted);
        EXPECT_EQ(seen, c.seen);
        // Reaching the armed phase also disarms it; otherwise the third write below could be
        // interrupted as well.
        EXPECT_EQ(store->failurePhase(), std::nullopt);
        EXPECT_EQ(store->loadBundle(first.metadata.id, *token), c.newVersionInItems ? second : first);
        EXPECT_EQ(namesIn(at("Staging")).size(), c.stagedLeft);

        // The next unlock makes the version the failed call carried current.
        store->setCommitObserver({});
        reopen();
        EXPECT_EQ(store->loadBundle(first.metadata.id, *token), second);
        EXPECT_TRUE(namesIn(at("Staging")).isEmpty());

        // The failure was once: the next write commits.
        const ProtectedBundle third = successorOf(second, "Third");
        store->writeBundle(third, *token);
        EXPECT_EQ(store->loadBundle(first.metadata.id, *token), third);
    }
}

TEST_F(ProtectedStoreRecords, AWriteFailingAfterALockOrACancellationLeavesNoStagedVersion)
{
    const ProtectedBundle first = committedItem();
    std::stop_source cancelled;
    // The observer runs inside writeBundle, first at ciphertextStaged, so the stop request arrives
    // when the sealed file is already in Staging. The write has to remove that file itself, unlike
    // the interrupted writes above, which leave it for recovery.
    store->setCommitObserver([&](Phase) { cancelled.request_stop(); });
    EXPECT_THROW(store->writeBundle(successorOf(first, "Cancelled"), *token, cancelled.get_token()),
                 CancelledError);
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());

    store->setCommitObserver([&](Phase) { token->revoke(); });
    EXPECT_EQ(protectedCodeOf([&] { store->writeBundle(successorOf(first, "Late"), *token); }), Code::locked);
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());
    store->setCommitObserver({});
    // A staged file left behind would be a valid successor, and this unlock would promote it.
    // Reading first back shows that neither failed write took effect later.
    reopen();
    EXPECT_EQ(store->loadBundle(first.metadata.id, *token), first);
}

TEST_F(ProtectedStoreRecords, AStagedVersionOfAnItemWhoseRecordIsDamagedStopsRecovery)
{
    ProtectedBundle current = inlineBundle(QUuid::createUuid());
    // This state makes the current record unreadable. The staged one is a proper successor with an
    // accepted state, so the refusal comes from the record in Items, and the unlock must then
    // leave every byte as it was.
    current.metadata.ocrState = "unknown";
    writeSealedRecord(current, itemName(current.metadata.id));
    ProtectedBundle next = successorOf(current, "Next");
    next.metadata.ocrState = "queued";
    writeSealedRecord(next, stagedName(current.metadata.id));
    const QMap<QString, QByteArray> before = snapshotBelow(root());
    EXPECT_EQ(protectedCodeOf([&] { reopen(); }), Code::invalidStore);
    EXPECT_EQ(snapshotBelow(root()), before);
}

TEST_F(ProtectedStoreRecords, RecoveryPromotesAChainInOrderAndDropsASecondOfTheSameGeneration)
{
    ProtectedBundle current = committedItem();
    for (int i = 0; i < 2; ++i) {
        current = successorOf(current, "Edit " + QString::number(i));
        store->writeBundle(current, *token);
    }
    ASSERT_EQ(current.generation, 2);
    const QUuid id = current.metadata.id;
    const ProtectedBundle three = successorOf(current, "Three");
    const ProtectedBundle four = successorOf(three, "Four");
    // Written newest first, so the folder's order is not the order of the chain.
    writeSealedRecord(four, stagedName(id));
    writeSealedRecord(three, stagedName(id));
    // Four names three as its parent, so it fits only once three is current. Taken in plain folder
    // order, four could come first and be refused as a version that skips one.
    reopen();
    EXPECT_EQ(store->loadBundle(id, *token), four);
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());

    // Two versions 5 on the same parent: the first the folder lists becomes current, the other is stale.
    const ProtectedBundle fiveA = successorOf(four, "Five A");
    const ProtectedBundle fiveB = successorOf(four, "Five B");
    const QString nameA = stagedName(id);
    writeSealedRecord(fiveA, nameA);
    writeSealedRecord(fiveB, stagedName(id));
    // The folder's own order cannot be known beforehand, so it is read before recovery and the
    // winner is worked out from it. namesIn would sort by name and hide that order.
    const QStringList listed = FileSystem::entryNames(at("Staging"));
    ASSERT_EQ(listed.size(), 2);
    reopen();
    EXPECT_EQ(store->loadBundle(id, *token), "Staging/" + listed.first() == nameA ? fiveA : fiveB);
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());
    // The losing version is deleted, not set aside: it was merely out of date, so no Quarantine
    // folder comes into being.
    EXPECT_FALSE(QFileInfo::exists(at("Quarantine")));
}

TEST_F(ProtectedStoreRecords, RecoveryKeepsTheVersionChainRule)
{
    struct Case {
        const char* name;
        bool itemExists;
        qint64 stagedGeneration;
        bool chained;
        std::optional<Code> refusal;
    };
    // The current version, where there is one, has generation 0. Generation 2 is refused even with
    // the right parent, and generation 1 is refused with a wrong one; another generation 0 is just
    // dropped.
    const std::vector<Case> cases{
        {"a first version of a missing item", false, 0, false, std::nullopt},
        {"a second version of a missing item", false, 1, false, Code::invalidStore},
        {"a version that skips one", true, 2, true, Code::invalidStore},
        {"the next version on another parent", true, 1, false, Code::invalidStore},
        {"an older version than the current", true, 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused round leaves the store locked with the offending file still in Staging.
        // Emptying both folders before reopen() lets the next round start unlocked.
        QDir(at("Items")).removeRecursively();
        QDir(at("Staging")).removeRecursively();
        reopen();
        const ProtectedBundle current = inlineBundle(QUuid::createUuid());
        if (c.itemExists)
            store->writeBundle(current, *token);
        ProtectedBundle staged = inlineBundle(current.metadata.id, c.stagedGeneration);
        staged.metadata.title = "Staged";
        if (c.stagedGeneration > 0)
            staged.parentRevisionID = c.chained ? current.revisionID : QUuid::createUuid();
        writeSealedRecord(staged, stagedName(current.metadata.id));
        const QMap<QString, QByteArray> before = snapshotBelow(root());

        if (c.refusal) {
            EXPECT_EQ(protectedCodeOf([&] { reopen(); }), c.refusal);
            EXPECT_FALSE(store->isUnlocked());
            EXPECT_EQ(snapshotBelow(root()), before);
            continue;
        }
        reopen();
        EXPECT_TRUE(namesIn(at("Staging")).isEmpty());
        EXPECT_EQ(store->loadBundle(current.metadata.id, *token), c.itemExists ? current : staged);
    }
}

TEST_F(ProtectedStoreRecords, WhatWasNeverCommittedGoesToQuarantineAndCountsAsDamaged)
{
    const ProtectedBundle kept = committedItem();
    const ProtectedBundle next = successorOf(kept, "Torn");
    const QUuid id = kept.metadata.id;

    // A torn staged write, one sealed for another item, one that is not a record, and entries that are not
    // staged files at all.
    writeSealedRecord(next, stagedName(id));
    const QString torn = namesIn(at("Staging")).first();
    // 100 bytes still have room for a nonce and a tag, so the cut shows as a failed
    // authentication, not as a file too short to split.
    QFile::resize(at("Staging/" + torn), 100);
    writeSealedRecord(next, stagedName(id), QUuid::createUuid());
    const ProtectedKey key(protectedKeyBytes());
    // Sealed with the store's key and the label for this item, so it opens; what fails is reading
    // the plaintext as a record.
    writeFile(at(stagedName(id)),
              sealProtected("not json", key,
                            protectedAdditionalData(configuration, id, ProtectedPurpose::screenshot)));
    writeFile(at("Staging/.hidden"), "x");
    writeFile(at("Staging/notes.txt"), "x");
    QDir().mkpath(at("Staging/" + Uuid::text(id) + "." + Uuid::newText() + ".pending"));
    // A folder that already holds one of the names.
    writeFile(at("Quarantine/notes.txt"), "earlier");

    reopen();
    EXPECT_TRUE(namesIn(at("Staging")).isEmpty());
    // Six entries come from Staging and one was there before. Both files called notes.txt are
    // kept, so the newcomer must have been given another name.
    EXPECT_EQ(namesIn(at("Quarantine")).size(), 7);
    EXPECT_TRUE(namesIn(at("Quarantine")).contains(torn));
    EXPECT_EQ(QFileInfo(at("Quarantine/" + torn)).size(), 100);
    EXPECT_EQ(store->loadBundle(id, *token), kept);

    const QList<ProtectedScreenshot> listed = store->listScreenshots(*token);
    EXPECT_EQ(listed.size(), 1);
    EXPECT_EQ(store->damagedItemCount(), 7);
}

TEST_F(ProtectedStoreRecords, TheListingCountsWhatItCannotReadAndLeavesItInPlace)
{
    const ProtectedBundle good = committedItem();
    const auto damaged = [&](const std::function<void(ProtectedBundle&)>& change) {
        ProtectedBundle bundle = inlineBundle(QUuid::createUuid());
        change(bundle);
        writeSealedRecord(bundle, itemName(bundle.metadata.id));
        return bundle.metadata.id;
    };
    const std::vector<QUuid> unreadable{
        damaged([](ProtectedBundle& b) { b.thumbnail = QByteArray(5'000'001, 't'); }),
        damaged([](ProtectedBundle& b) { b.metadata.width = 0; }),
        damaged([](ProtectedBundle& b) { b.metadata.height = 0; }),
        damaged([](ProtectedBundle& b) { b.generation = -1; }),
        damaged([](ProtectedBundle& b) { b.metadata.ocrState = "done"; }),
    };
    // Built by the same helper yet readable: a thumbnail of 5,000,000 bytes is accepted, one of
    // 5,000,001 is not.
    const QUuid atLimit = damaged([](ProtectedBundle& b) { b.thumbnail = QByteArray(5'000'000, 't'); });
    // Sealed for another item, then named for this one.
    const ProtectedBundle moved = inlineBundle(QUuid::createUuid());
    writeSealedRecord(moved, itemName(moved.metadata.id), QUuid::createUuid());
    writeFile(at("Items/.hidden"), "x");
    writeFile(at("Items/readme.sealed"), "x");
    const QMap<QString, QByteArray> before = snapshotBelow(at("Items"));

    const QList<ProtectedScreenshot> listed = store->listScreenshots(*token);
    QList<QUuid> ids;
    for (const ProtectedScreenshot& item : listed)
        ids.append(item.id);
    EXPECT_EQ(ids.size(), 2);
    EXPECT_TRUE(ids.contains(good.metadata.id));
    EXPECT_TRUE(ids.contains(atLimit));
    // Five unreadable records, the one sealed for another item and two files not named after an
    // item make 8. Unlike recovery, the listing moves none of them.
    EXPECT_EQ(store->damagedItemCount(), 8);
    EXPECT_EQ(snapshotBelow(at("Items")), before);
    for (const QUuid& id : unreadable)
        EXPECT_EQ(protectedCodeOf([&] { store->loadBundle(id, *token); }), Code::invalidStore);

    // Opening again starts the count afresh.
    reopen();
    EXPECT_EQ(store->damagedItemCount(), 0);
}

TEST_F(ProtectedStoreRecords, TheListIsNewestFirstAndKeepsFolderOrderForEqualDates)
{
    std::vector<QUuid> sameDate;
    for (int i = 0; i < 6; ++i) {
        ProtectedBundle bundle = inlineBundle(QUuid::createUuid());
        bundle.metadata.createdAt = Timestamp::fromUnixSeconds(i == 0 ? 1'800'000'000 : 1'750'000'000);
        store->writeBundle(bundle, *token);
        if (i > 0)
            sameDate.push_back(bundle.metadata.id);
    }
    std::vector<QUuid> folderOrder;
    for (const QString& name : FileSystem::entryNames(at("Items"))) {
        // Drops the 7 characters of .sealed, leaving the item ID. The newest item is filtered out,
        // because the check concerns the five that share a date.
        const QUuid id = Uuid::parse(QStringView(name).chopped(7));
        if (std::find(sameDate.begin(), sameDate.end(), id) != sameDate.end())
            folderOrder.push_back(id);
    }
    const QList<ProtectedScreenshot> listed = store->listScreenshots(*token);
    ASSERT_EQ(listed.size(), 6);
    EXPECT_EQ(listed[0].createdAt, Timestamp::fromUnixSeconds(1'800'000'000));
    std::vector<QUuid> listedOrder;
    for (qsizetype i = 1; i < listed.size(); ++i)
        listedOrder.push_back(listed[i].id);
    EXPECT_EQ(listedOrder, folderOrder);
}

TEST_F(ProtectedStoreRecords, TheSweepRemovesOnlyWellNamedUnreferencedAssetsAndOnlyWhenNothingHidesAReference)
{
    ProtectedBundle referenced = inlineBundle(QUuid::createUuid());
    referenced.assetID = QUuid::createUuid();
    referenced.image.clear();
    referenced.thumbnail.clear();
    store->writeBundle(referenced, *token);
    const QString orphan = Uuid::newText();
    // The first two names belong to the asset a record refers to. The other three do not fit the
    // pattern: text after .sealed, a kind that is neither image nor thumbnail, and no UUID.
    const QStringList kept{
        Uuid::text(*referenced.assetID) + ".image.sealed",
        Uuid::text(*referenced.assetID) + ".thumbnail.sealed",
        orphan + ".image.sealed.old",
        orphan + ".preview.sealed",
        "not-a-uuid.image.sealed",
    };
    // Lower case and extra dots around the ID do not protect a file: these names still count as
    // assets and are removed.
    const QStringList orphans{orphan + ".image.sealed", orphan.toLower() + ".thumbnail.sealed",
                              "." + orphan + "..image.sealed"};
    for (const QString& name : kept + orphans)
        writeFile(at("Assets/" + name), "x");

    // A commit waiting in Staging, a damaged record or anything in Quarantine keeps every asset.
    const QString waiting = at("Staging/" + Uuid::newText() + ".pending");
    writeFile(waiting, "x");
    store->listScreenshots(*token);
    EXPECT_EQ(namesIn(at("Assets")).size(), kept.size() + orphans.size());
    QFile::remove(waiting);

    writeFile(at("Items/stray"), "x");
    store->listScreenshots(*token);
    EXPECT_EQ(store->damagedItemCount(), 1);
    EXPECT_EQ(namesIn(at("Assets")).size(), kept.size() + orphans.size());
    QFile::remove(at("Items/stray"));

    writeFile(at("Quarantine/set-aside"), "x");
    store->removeOrphanedAssets(*token);
    EXPECT_EQ(namesIn(at("Assets")).size(), kept.size() + orphans.size());
    QFile::remove(at("Quarantine/set-aside"));

    // With all three obstacles gone, the count returns to 0 and the listing's own sweep takes the
    // three orphans out of eight files.
    store->listScreenshots(*token);
    EXPECT_EQ(store->damagedItemCount(), 0);
    QStringList expected = kept;
    expected.sort();
    EXPECT_EQ(namesIn(at("Assets")), expected);
}

TEST_F(ProtectedStoreRecords, ASweepOutsideAListingNeverTakesAssetsItHasNotSeenNamed)
{
    const QUuid earlier = QUuid::createUuid();
    const QByteArray png = pngOf(8, 8);
    store->writeAssets(png, png, earlier, *token);
    ProtectedBundle named = inlineBundle(QUuid::createUuid());
    named.assetID = earlier;
    named.image.clear();
    named.thumbnail.clear();
    store->writeBundle(named, *token);

    // A new unlocked period knows no references until it has listed the items.
    reopen();
    // Sweeping against an empty set of references here would delete both files of an asset that a
    // record does name.
    store->removeOrphanedAssets(*token);
    EXPECT_EQ(namesIn(at("Assets")).size(), 2);

    store->listScreenshots(*token);
    const QUuid fresh = QUuid::createUuid();
    store->writeAssets(png, png, fresh, *token);
    // The fresh asset was written after the listing, so a record naming it may still follow. The
    // sweep leaves it: two files for each of two assets make 4.
    store->removeOrphanedAssets(*token);
    EXPECT_EQ(namesIn(at("Assets")).size(), 4);

    // Without a record naming them, the next listing takes them.
    store->listScreenshots(*token);
    EXPECT_EQ(namesIn(at("Assets")), QStringList({Uuid::text(earlier) + ".image.sealed",
                                                  Uuid::text(earlier) + ".thumbnail.sealed"}));
}

} // namespace
} // namespace tessary::test
