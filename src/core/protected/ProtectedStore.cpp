/*
 * Sets up the store's root folder and moves the store between locked and unlocked. Unlocked means
 * that a token, a key and a configuration are held together; open sets all three and lock drops
 * them. A key is first tested against a small sealed file, then the fields change, then staged
 * commits are recovered, so a failed recovery has to undo the unlocking. Later operations reach
 * the key through requireAccess, which matches the caller's token with the one held. One recursive
 * mutex guards this state, so the methods can call each other while holding it.
 */
#include "core/protected/ProtectedStore.h"

#include "core/protected/ProtectedAuthorization.h"
#include "core/protected/ProtectedError.h"
#include "core/protected/ProtectedStoreFiles.h"
#include "core/protected/SealedFile.h"
#include "platform/posix/BoundedFileRead.h"
#include "platform/posix/DurableFile.h"
#include "platform/posix/FileSystem.h"

#include <algorithm>
#include <cerrno>

namespace tessary {
namespace {

const QString kConfigurationName = QStringLiteral("tessary.json");
const QString kKeyCheckName = QStringLiteral("key-check.sealed");

// The entries of the root that count: leftovers of an interrupted set-up are not the user's files.
QStringList rootEntries(const QString& root)
{
    QStringList names = FileSystem::entryNames(root);
    names.removeIf([](const QString& name) { return ProtectedStoreFiles::isSetUpLeftover(name); });
    return names;
}

bool holdsOnlyConfiguration(const QString& root)
{
    const QStringList names = rootEntries(root);
    // Also true for a root with no entries, since all_of holds over an empty list.
    return std::all_of(names.cbegin(), names.cend(),
                       [](const QString& name) { return name == kConfigurationName; });
}

} // namespace

ProtectedStore::ProtectedStore(QString root)
    : ProtectedStore(std::move(root), Options{})
{}

ProtectedStore::ProtectedStore(QString root, Options options)
    : m_root(std::move(root))
    , m_options(std::move(options))
{}

ProtectedStore::~ProtectedStore() = default;

QString ProtectedStore::path(const QString& relative) const
{
    return m_root + QLatin1Char('/') + relative;
}

std::optional<ProtectedConfiguration> ProtectedStore::loadConfiguration(const QString& root)
{
    const QString file = root + QLatin1Char('/') + kConfigurationName;
    // The open follows no link and checks the type and size on the descriptor it reads.
    BoundedFileRead read = BoundedFileRead::fromPath(file, maximumConfigurationBytes);
    switch (read.outcome) {
    case BoundedFileRead::Outcome::read: {
        const std::optional<ProtectedConfiguration> configuration =
            ProtectedConfiguration::fromJsonText(read.bytes);
        if (!configuration || configuration->version != 1)
            ProtectedStoreFiles::invalidStore();
        return configuration;
    }
    case BoundedFileRead::Outcome::notRegularFile:
    case BoundedFileRead::Outcome::tooLarge:
        // This call throws, so control does not run on into the missing case below.
        ProtectedStoreFiles::invalidStore();
    case BoundedFileRead::Outcome::missing:
        break;
    }
    // Asked before the listing, so a root that does not exist yet counts as a new store.
    if (!ProtectedStoreFiles::exists(root))
        return std::nullopt;
    // Entries without a configuration must not pass for a new store: loadOrCreateConfiguration
    // would then write a fresh tessaryID, while the labels of sealed files are built from the
    // configuration they were sealed under.
    if (!rootEntries(root).isEmpty())
        ProtectedStoreFiles::invalidStore();
    return std::nullopt;
}

ProtectedConfiguration ProtectedStore::loadOrCreateConfiguration()
{
    const Serial serial = oneAtATime();
    if (std::optional<ProtectedConfiguration> found = loadConfiguration(m_root))
        return *found;
    ProtectedStoreFiles::createFolders(m_root);
    // Reached only when no configuration was found, so what is cleared here comes from a set-up
    // that did not get as far as writing one.
    removeSetUpLeftovers();
    const ProtectedConfiguration configuration{.version = 1, .tessaryID = QUuid::createUuid()};
    // Complete or not at all: a torn configuration would make the store unverifiable for good.
    createFileCompletely(configuration.toJsonText(), path(kConfigurationName), m_root);
    return configuration;
}

ProtectedConfiguration ProtectedStore::prepareNewStore()
{
    const Serial serial = oneAtATime();
    ProtectedConfiguration configuration = loadOrCreateConfiguration();
    // Tested after the load, so a set-up that stopped once the configuration was written can be
    // run again, while a root that already has its key check is refused. A root with foreign
    // entries and no configuration has failed earlier, inside the load, with nothing written.
    if (!holdsOnlyConfiguration(m_root))
        ProtectedStoreFiles::invalidStore();
    return configuration;
}

void ProtectedStore::removeSetUpLeftovers() const
{
    for (const QString& name : FileSystem::entryNames(m_root)) {
        if (ProtectedStoreFiles::isSetUpLeftover(name))
            ProtectedStoreFiles::removeFile(path(name));
    }
}

void ProtectedStore::open(QByteArrayView keyBytes, std::shared_ptr<ProtectedAuthorization> token,
                          bool createKeyCheck, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    if (!token)
        throw ProtectedError(ProtectedError::Code::locked);
    // Checked ahead of the key and file work, so a revoked token or a requested stop ends the call
    // with the present unlocked period untouched.
    token->check(stop);
    ProtectedKey key(keyBytes);
    const std::optional<ProtectedConfiguration> configuration = loadConfiguration(m_root);
    if (!configuration)
        throw ProtectedError(ProtectedError::Code::missingKey);

    // The key check belongs to no item, so the store's own tessaryID stands where an item or asset
    // id otherwise goes. Writing and checking use this same label.
    const QByteArray label =
        protectedAdditionalData(*configuration, configuration->tessaryID, ProtectedPurpose::keyCheck);
    const QString keyCheckFile = path(kKeyCheckName);
    if (std::optional<QByteArray> sealed = readSealedFile(keyCheckFile)) {
        // A wrong key ends here, before anything is written.
        if (openProtected(std::move(*sealed), key, label) != QByteArrayView(SealedFormat::kKeyCheckText))
            ProtectedStoreFiles::invalidStore();
    } else {
        // A folder that already holds items, staging files or assets never gets a new key check.
        if (!createKeyCheck || !holdsOnlyConfiguration(m_root))
            ProtectedStoreFiles::invalidStore();
        // Sealed before perform is entered, so only the file work runs under the token there.
        const QByteArray keyCheck = sealProtected(SealedFormat::kKeyCheckText, key, label);
        token->perform(
            [&] {
                removeSetUpLeftovers();
                createFileCompletely(keyCheck, keyCheckFile, m_root);
            },
            stop);
    }

    token->check(stop);
    // Made on each opening, as a new root has neither folder, and before the recovery below that
    // works on staged files.
    ProtectedStoreFiles::createFolders(path(ProtectedStoreFiles::kItems));
    ProtectedStoreFiles::createFolders(path(ProtectedStoreFiles::kStaging));

    // The fields change from here on; every check of the key and the files that could refuse the
    // opening is behind. Clearing m_referencesGathered makes the asset sweep wait for a listing in
    // the new period.
    m_damagedItemCount = 0;
    m_referencesGathered = false;
    // Opening again with the token already held must not revoke it, because it is stored again
    // just below. A different token is revoked, which ends the period it stood for.
    if (m_authorization && m_authorization != token)
        m_authorization->revoke();
    m_configuration = configuration;
    m_key.emplace(std::move(key));
    m_authorization = std::move(token);

    // The recovery is handed the token just stored, so the fields have to be set before it runs.
    // If it throws, lock() revokes that token and drops the key, and the first error goes on to
    // the caller.
    try {
        recoverStaging(*m_authorization, stop);
        m_authorization->check(stop);
    } catch (...) {
        lock();
        throw;
    }
}

void ProtectedStore::lock()
{
    const Serial serial = oneAtATime();
    // Revoked before it is let go: others may share the token, and dropping this pointer alone
    // would leave theirs live.
    if (m_authorization)
        m_authorization->revoke();
    m_authorization.reset();
    m_key.reset();
    m_configuration.reset();
    m_damagedItemCount = 0;
    m_referencedAssetIDs.clear();
    m_referencesGathered = false;
}

void ProtectedStore::lockIfCurrent(const ProtectedAuthorization* token)
{
    const Serial serial = oneAtATime();
    // Null is ruled out first because a locked store holds a null token, which would compare
    // equal. Only addresses are compared; the token itself is not read.
    if (token != nullptr && token == m_authorization.get())
        lock();
}

// The returned Access refers straight into m_key and m_configuration, and the mutex taken here is
// released on return. A caller must therefore hold the mutex itself for as long as it uses the
// result, or a lock() on another thread could destroy the key under it.
ProtectedStore::Access ProtectedStore::requireAccess(const ProtectedAuthorization& token,
                                                     std::stop_token stop) const
{
    const Serial serial = oneAtATime();
    token.check(stop);
    // Being live is not enough: the token must be the same object that open stored, so one from
    // another store or period is refused.
    if (&token != m_authorization.get() || !m_key || !m_configuration)
        throw ProtectedError(ProtectedError::Code::locked);
    return Access{.key = *m_key, .configuration = *m_configuration};
}

bool ProtectedStore::isUnlocked() const
{
    // Answers whether a token is held; the token is not asked whether it is still live.
    const Serial serial = oneAtATime();
    return m_authorization != nullptr;
}

int ProtectedStore::damagedItemCount() const
{
    const Serial serial = oneAtATime();
    return m_damagedItemCount;
}

QSet<QUuid> ProtectedStore::referencedAssetIDs() const
{
    const Serial serial = oneAtATime();
    return m_referencedAssetIDs;
}

void ProtectedStore::setCommitObserver(std::function<void(ProtectedCommitPhase)> observer)
{
    const Serial serial = oneAtATime();
    m_commitObserver = std::move(observer);
}

void ProtectedStore::setFailurePhase(std::optional<ProtectedCommitPhase> phase)
{
    const Serial serial = oneAtATime();
    m_failurePhase = phase;
}

std::optional<ProtectedCommitPhase> ProtectedStore::failurePhase() const
{
    const Serial serial = oneAtATime();
    return m_failurePhase;
}

} // namespace tessary
