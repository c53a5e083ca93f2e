#pragma once

#include "core/common/Uuid.h"
#include "core/protected/ProtectedAuthorization.h"
#include "core/protected/ProtectedError.h"
#include "core/protected/ProtectedKey.h"
#include "core/protected/ProtectedStore.h"
#include "core/protected/SealedFile.h"
#include "platform/posix/DurableFile.h"
#include "support/ImageStoreTestFiles.h"
#include "support/TemporaryFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace tessary::test {

// 32 key bytes that differ for each seed.
inline QByteArray protectedKeyBytes(char seed = 1)
{
    QByteArray bytes(32, '\0');
    for (int i = 0; i < 32; ++i)
        bytes[i] = char(seed * 7 + i * 13);
    return bytes;
}

// The ProtectedError code work throws, or nullopt (with a test failure) when it throws nothing or anything
// else.
template <class Work> std::optional<ProtectedError::Code> protectedCodeOf(Work&& work)
{
    try {
        work();
        ADD_FAILURE() << "did not fail";
    } catch (const ProtectedError& error) {
        return error.code();
    } catch (const std::exception& error) {
        ADD_FAILURE() << "threw something other than ProtectedError: " << error.what();
    }
    return std::nullopt;
}

// Every file and folder below folder with its bytes (folders as "<folder>"), to show that nothing changed.
inline QMap<QString, QByteArray> snapshotBelow(const QString& folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QByteArray content = QByteArrayLiteral("<folder>");
        if (info.isSymLink())
            content = "<link " + info.symLinkTarget().toUtf8() + ">";
        else if (info.isFile()) {
            QFile file(path);
            content = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArrayLiteral("<unreadable>");
        }
        files.insert(path.mid(folder.size() + 1), content);
    }
    return files;
}

// A protected store in a fresh folder, set up and opened with one key and token.
class ProtectedStoreTest : public ::testing::Test {
protected:
    QString root() const { return folder.file("Protected"); }
    QString at(const QString& relative) const { return root() + "/" + relative; }

    std::unique_ptr<ProtectedStore> makeStore(ProtectedStore::Options options = {})
    {
        return std::make_unique<ProtectedStore>(root(), std::move(options));
    }

    // Sets up the store at root and opens it with a new token.
    void setUpAndOpen(ProtectedStore::Options options = {})
    {
        store = makeStore(std::move(options));
        configuration = store->prepareNewStore();
        reopen(true);
    }

    // Opens store again with a new token, as the next unlock does.
    void reopen(bool createKeyCheck = false)
    {
        token = std::make_shared<ProtectedAuthorization>();
        store->open(protectedKeyBytes(), token, createKeyCheck);
    }

    // A fresh store object over the same folder, opened: what the next start of the program sees.
    void restart(ProtectedStore::Options options = {})
    {
        store = makeStore(std::move(options));
        reopen();
    }

    // Seals bundle exactly as the store does and writes it to relative, bypassing the commit.
    void writeSealedRecord(const ProtectedBundle& bundle, const QString& relative,
                           std::optional<QUuid> sealedFor = std::nullopt) const
    {
        const ProtectedKey key(protectedKeyBytes());
        const QByteArray label = protectedAdditionalData(
            configuration, sealedFor.value_or(bundle.metadata.id), ProtectedPurpose::screenshot);
        writeFile(at(relative), sealProtected(bundle.toJsonText(), key, label));
    }

    // A first version of an item with its pixels inline (the older layout).
    static ProtectedBundle inlineBundle(const QUuid& id, qint64 generation = 0)
    {
        ProtectedBundle bundle{
            .metadata = {.id = id,
                         .title = "Inline",
                         .createdAt = Timestamp::fromUnixSeconds(1'700'000'000),
                         .width = 4,
                         .height = 3,
                         .ocrState = "queued"},
            .image = pngOf(4, 3),
            .thumbnail = pngOf(4, 3, qRgb(1, 2, 3)),
            .revisionID = QUuid::createUuid(),
            .generation = generation,
        };
        return bundle;
    }

    static QString itemName(const QUuid& id) { return "Items/" + Uuid::text(id) + ".sealed"; }
    static QString stagedName(const QUuid& id)
    {
        return "Staging/" + Uuid::text(id) + "." + Uuid::newText() + ".pending";
    }

    TemporaryFolder folder;
    std::unique_ptr<ProtectedStore> store;
    ProtectedConfiguration configuration;
    std::shared_ptr<ProtectedAuthorization> token;
};

} // namespace tessary::test
