/*
 * Keeps the store's item records, each a sealed bundle in one file of Items. A write seals the
 * bundle, puts it in Staging under a name of its own and renames it over the item; recovery later
 * finishes or sets aside whatever such a write left in Staging. Listing opens the records and
 * collects the asset ids they refer to, and the removal of orphaned assets relies on that set and
 * on the damage count. The guard from oneAtATime is taken again by loadBundle and
 * removeOrphanedAssets while a caller here already holds it, so it has to allow nesting.
 */
#include "core/protected/ProtectedStore.h"

#include "core/common/Uuid.h"
#include "core/protected/ProtectedAuthorization.h"
#include "core/protected/ProtectedError.h"
#include "core/protected/ProtectedStoreFiles.h"
#include "core/protected/SealedFile.h"
#include "platform/common/Error.h"
#include "platform/posix/DurableFile.h"
#include "platform/posix/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace tessary {
namespace {

// Checks on a record that has already opened and decoded: authentic bytes may still hold values
// the store does not accept. The id must be the one asked for. The generation stays below the
// largest qint64 so that recoverStaging can compute current.generation + 1 without overflow.
bool passesRecordChecks(const ProtectedBundle& bundle, const QUuid& id)
{
    const ProtectedScreenshot& metadata = bundle.metadata;
    static const QStringList states{QStringLiteral("queued"), QStringLiteral("complete"),
                                    QStringLiteral("failed")};
    return metadata.id == id && metadata.width >= 1 && metadata.height >= 1 &&
           bundle.thumbnail.size() <= ProtectedStore::maximumInlineThumbnailBytes && bundle.generation >= 0 &&
           bundle.generation < std::numeric_limits<qint64>::max() && states.contains(metadata.ocrState);
}

// The item a staged file's name claims: "<item UUID>.<write UUID>.pending".
std::optional<QUuid> stagedItemID(const QString& name)
{
    // The size test keeps first(36) inside the name. Only the leading UUID and the suffix are
    // looked at here; whether the content fits the id is settled when the file is opened.
    if (!name.endsWith(QLatin1String(".pending")) || name.size() < 36)
        return std::nullopt;
    const QUuid id = Uuid::parse(QStringView(name).first(36));
    return id.isNull() ? std::nullopt : std::optional(id);
}

// The asset a file of Assets holds: exactly "<UUID>.<image|thumbnail>.sealed", empty parts aside.
std::optional<QUuid> assetIDOf(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() != 3 || parts[2] != QLatin1String("sealed") ||
        (parts[1] != QLatin1String("image") && parts[1] != QLatin1String("thumbnail")))
        return std::nullopt;
    const QUuid id = Uuid::parse(parts[0]);
    return id.isNull() ? std::nullopt : std::optional(id);
}

// What the second pass of recovery needs to find and order a staged file. The bundle itself is
// opened again then, so the decrypted records are not all held in memory together.
struct StagedVersion {
    QString name;
    QUuid id;
    qint64 generation = 0;
};

} // namespace

QString ProtectedStore::itemPath(const QUuid& id) const
{
    return path(ProtectedStoreFiles::kItems + QLatin1Char('/') + Uuid::text(id) + QStringLiteral(".sealed"));
}

// A missing file is a SystemError, while content that does not open or decode is a ProtectedError.
// recoverStaging depends on that difference when it decides what to set aside.
ProtectedBundle ProtectedStore::openRecord(const QString& file, const QUuid& id, const Access& access) const
{
    std::optional<QByteArray> sealed = readSealedFile(file);
    if (!sealed)
        throw SystemError(ENOENT, QStringLiteral("read"), file);
    // The label is built from the id the caller expects, not from anything in the file, so a
    // record sealed for one item does not open after being renamed to another item's file name.
    const QByteArray plaintext =
        openProtected(std::move(*sealed), access.key,
                      protectedAdditionalData(access.configuration, id, ProtectedPurpose::screenshot));
    std::optional<ProtectedBundle> bundle = ProtectedBundle::fromJsonText(plaintext);
    if (!bundle)
        ProtectedStoreFiles::invalidStore();
    return std::move(*bundle);
}

ProtectedBundle ProtectedStore::loadBundle(const QUuid& id, const ProtectedAuthorization& token,
                                           std::stop_token stop)
{
    const Serial serial = oneAtATime();
    const Access access = requireAccess(token, stop);
    ProtectedBundle bundle = openRecord(itemPath(id), id, access);
    if (!passesRecordChecks(bundle, id))
        ProtectedStoreFiles::invalidStore();
    // Checked once more so that a lock or cancellation during the decryption keeps the bundle from
    // being handed out.
    token.check(stop);
    return bundle;
}

QList<ProtectedScreenshot> ProtectedStore::listScreenshots(const ProtectedAuthorization& token,
                                                           std::stop_token stop)
{
    const Serial serial = oneAtATime();
    requireAccess(token, stop);
    m_damagedItemCount = 0;
    m_referencedAssetIDs.clear();

    QList<ProtectedScreenshot> screenshots;
    for (const QString& name : FileSystem::entryNames(path(ProtectedStoreFiles::kItems))) {
        token.check(stop);
        // ".sealed" has 7 characters. A name without that ending, or whose rest is not a UUID,
        // gives a null id and counts as damaged, which also holds back the removal of assets
        // below.
        const QUuid id =
            name.endsWith(QLatin1String(".sealed")) ? Uuid::parse(QStringView(name).chopped(7)) : QUuid();
        if (id.isNull()) {
            ++m_damagedItemCount;
            continue;
        }
        std::optional<ProtectedBundle> bundle;
        // Caught for each item, so one unreadable record does not hide the others.
        try {
            bundle = loadBundle(id, token, stop);
        } catch (const Error&) {
            // A lock or cancellation meanwhile ends the listing; anything else is one damaged item.
            token.check(stop);
            ++m_damagedItemCount;
            continue;
        }
        if (bundle->assetID)
            m_referencedAssetIDs.insert(*bundle->assetID);
        token.check(stop);
        screenshots.append(std::move(bundle->metadata));
    }
    // What recovery set aside was never committed, but it may be what the user last saved.
    m_damagedItemCount += quarantinedCount();
    m_referencesGathered = true;

    token.check(stop);
    removeOrphanedAssets(token, stop);
    token.check(stop);
    // Newest first; the stable sort leaves items with equal times in the order the folder gave
    // them.
    std::stable_sort(
        screenshots.begin(), screenshots.end(),
        [](const ProtectedScreenshot& a, const ProtectedScreenshot& b) { return a.createdAt > b.createdAt; });
    return screenshots;
}

int ProtectedStore::quarantinedCount() const
{
    // A missing folder counts as 0, since quarantine() makes it when there is something to set
    // aside.
    return int(ProtectedStoreFiles::entryNamesIfPresent(path(ProtectedStoreFiles::kQuarantine)).size());
}

void ProtectedStore::removeOrphanedAssets(const ProtectedAuthorization& token, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    requireAccess(token, stop);
    // Anything that could hold a reference the listing did not see keeps every asset: a damaged record,
    // a commit waiting in Staging, a file set aside in Quarantine.
    if (!m_referencesGathered || m_damagedItemCount != 0)
        return;
    QStringList assets;
    try {
        if (!FileSystem::entryNames(path(ProtectedStoreFiles::kStaging)).isEmpty() ||
            !ProtectedStoreFiles::entryNamesIfPresent(path(ProtectedStoreFiles::kQuarantine)).isEmpty())
            return;
        if (!ProtectedStoreFiles::exists(path(ProtectedStoreFiles::kAssets)))
            return;
        assets = FileSystem::entryNames(path(ProtectedStoreFiles::kAssets));
    } catch (const SystemError&) {
        // When the folders cannot be read there is no proof that an asset is unused, so all of
        // them stay.
        return;
    }
    for (const QString& name : assets) {
        token.check(stop);
        const std::optional<QUuid> assetID = assetIDOf(name);
        // A file whose name is not that of an asset is left alone. The image and the thumbnail of
        // one asset carry the same id, so a single reference keeps both.
        if (!assetID || m_referencedAssetIDs.contains(*assetID))
            continue;
        try {
            token.perform(
                [&] {
                    ProtectedStoreFiles::removeFile(
                        path(ProtectedStoreFiles::kAssets + QLatin1Char('/') + name));
                },
                stop);
        } catch (const Error&) {
            // A file that cannot go now goes at a later listing; a lock is seen at the next check.
        }
    }
}

void ProtectedStore::writeBundle(const ProtectedBundle& bundle, const ProtectedAuthorization& token,
                                 std::stop_token stop)
{
    const Serial serial = oneAtATime();
    const Access access = requireAccess(token, stop);
    const QUuid& id = bundle.metadata.id;
    const QByteArray sealed =
        sealProtected(bundle.toJsonText(), access.key,
                      protectedAdditionalData(access.configuration, id, ProtectedPurpose::screenshot));
    // The limit is for the bytes of the file, which are 28 more than the plaintext, so it is
    // tested after sealing and before anything is written.
    if (sealed.size() > maximumBytes)
        throw ProtectedError(ProtectedError::Code::invalidImage);
    token.check(stop);

    // The item id comes first because stagedItemID reads it from there; the new UUID keeps two
    // writes of the same item from sharing a staged file.
    const QString staged =
        path(ProtectedStoreFiles::kStaging + QLatin1Char('/') + Uuid::text(id) + QLatin1Char('.') +
             Uuid::text(QUuid::createUuid()) + QStringLiteral(".pending"));
    writeFileDurably(sealed, staged);
    // The new name has to be on the device as well as the bytes, or an interruption before the
    // rename could leave nothing for recoverStaging to find.
    syncDirectory(path(ProtectedStoreFiles::kStaging));

    // Tells the observer that a phase is reached, then fails if this is the phase chosen to fail.
    // The choice is cleared before the throw, so it interrupts one write and not the next.
    const auto reach = [this](ProtectedCommitPhase phase) {
        if (m_commitObserver)
            m_commitObserver(phase);
        if (m_failurePhase == phase) {
            m_failurePhase.reset();
            throw ProtectedError(ProtectedError::Code::interrupted);
        }
    };
    try {
        token.check(stop);
        reach(ProtectedCommitPhase::ciphertextStaged);
        token.perform([&] { renameDurably(staged, itemPath(id)); }, stop);
        reach(ProtectedCommitPhase::promoted);
    } catch (...) {
        // With the area still open the staged version is rolled forward at the next opening; after a lock
        // or a cancellation the caller is told it was not saved, so it must not come back.
        try {
            token.check(stop);
        } catch (const Error&) {
            // The result is ignored on purpose: after the rename the staged name is already gone,
            // and the first failure is the one to report.
            FileSystem::removeFile(staged);
        }
        // The inner handler has ended by now, so this passes on the original exception and not the
        // one from the check.
        throw;
    }
}

void ProtectedStore::quarantine(const QString& name, const ProtectedAuthorization& token,
                                std::stop_token stop)
{
    const QString folder = path(ProtectedStoreFiles::kQuarantine);
    const QString source = path(ProtectedStoreFiles::kStaging + QLatin1Char('/') + name);
    token.perform(
        [&] {
            ProtectedStoreFiles::createFolders(folder);
            QString target = folder + QLatin1Char('/') + name;
            // Never replaces a file set aside earlier under the same name; the newcomer gets a
            // UUID added to its name instead, and both are kept.
            int error = FileSystem::renameWithoutReplacing(source, target);
            if (error == EEXIST) {
                target += QLatin1Char('.') + Uuid::text(QUuid::createUuid());
                error = FileSystem::renameWithoutReplacing(source, target);
            }
            if (error != 0)
                throw SystemError(error, QStringLiteral("move"), source);
            // A move changes two folders, one gaining the name and one losing it, so both are
            // flushed.
            syncDirectory(folder);
            syncDirectory(path(ProtectedStoreFiles::kStaging));
        },
        stop);
}

void ProtectedStore::recoverStaging(const ProtectedAuthorization& token, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    const Access access = requireAccess(token, stop);
    const QString staging = path(ProtectedStoreFiles::kStaging);

    // First pass: order the work and set aside what was never a complete commit. A torn write, a file
    // that is not authentic or does not decode, and anything that is not a staged file cannot be rolled
    // forward; kept in place they would fail every opening.
    QList<StagedVersion> versions;
    QStringList neverCommitted;
    for (const QString& name : FileSystem::entryNames(staging)) {
        const std::optional<QUuid> id = stagedItemID(name);
        if (!id) {
            neverCommitted.append(name);
            continue;
        }
        try {
            const ProtectedBundle bundle = openRecord(staging + QLatin1Char('/') + name, *id, access);
            // The name's id has already matched the label; the id inside the record must agree
            // too, because the second pass files the version under it.
            if (bundle.metadata.id != *id) {
                neverCommitted.append(name);
                continue;
            }
            versions.append({name, *id, bundle.generation});
        } catch (const ProtectedError&) {
            // Only a fault in the content sets a file aside. A SystemError, such as a failed read,
            // leaves this function before anything has been moved, so a passing trouble with the
            // disk does not send good versions to Quarantine.
            neverCommitted.append(name);
        }
    }
    for (const QString& name : neverCommitted)
        quarantine(name, token, stop);
    std::stable_sort(versions.begin(), versions.end(), [](const StagedVersion& a, const StagedVersion& b) {
        return a.generation < b.generation;
    });

    // Second pass: each version in ascending generation, so a chain n+1, n+2 is promoted in turn.
    for (const StagedVersion& version : versions) {
        const QString staged = staging + QLatin1Char('/') + version.name;
        const ProtectedBundle bundle = openRecord(staged, version.id, access);
        const QString item = itemPath(version.id);
        if (ProtectedStoreFiles::exists(item)) {
            // Loaded afresh for each version, since the one before may just have replaced it. With
            // the item at generation 4 and 5 and 6 staged, 5 is compared with 4 and promoted, then
            // 6 is compared with 5. If only 6 were staged, the gap would end in invalidStore.
            const ProtectedBundle current = loadBundle(version.id, token, stop);
            // The item is already at this version or past it, so the staged copy has nothing to
            // add and is deleted.
            if (current.generation >= bundle.generation) {
                token.perform(
                    [&] {
                        ProtectedStoreFiles::removeFile(staged);
                        syncDirectory(staging);
                    },
                    stop);
                continue;
            }
            if (bundle.parentRevisionID != current.revisionID || bundle.generation != current.generation + 1)
                ProtectedStoreFiles::invalidStore();
        } else if (bundle.parentRevisionID || bundle.generation != 0) {
            // With no item in place, a version can only be the first of its chain: generation 0
            // and no parent.
            ProtectedStoreFiles::invalidStore();
        }
        // If a later version fails, those promoted so far stay in Items and the rest wait in
        // Staging for the next run.
        token.perform([&] { renameDurably(staged, item); }, stop);
    }
}

} // namespace tessary
