/*
 * Turns encoded images into pairs of sealed PNG files, an image and its thumbnail, and reads them
 * back. A capture is decoded, encoded again and sealed into its asset files before the record
 * naming them is committed, so a stop in between leaves unnamed files and not a record without its
 * pictures. Records that still hold their pixels inline are moved over in the same order. The
 * token goes along through these steps and is checked between them.
 */
#include "core/protected/ProtectedStore.h"

#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/WebpageCaptureRequest.h"
#include "core/capture/CaptureSource.h"
#include "core/common/SystemClock.h"
#include "core/common/Uuid.h"
#include "core/image/ImageCodec.h"
#include "core/library/store/ImageStoreError.h"
#include "core/protected/ProtectedAuthorization.h"
#include "core/protected/ProtectedError.h"
#include "core/protected/ProtectedStoreFiles.h"
#include "core/protected/ProtectedThumbnail.h"
#include "core/protected/SealedFile.h"
#include "platform/common/Error.h"
#include "platform/posix/DurableFile.h"

#include <QImage>
#include <cerrno>

namespace tessary {
namespace {

// The free space an asset write asks for: room for both files twice over, and a margin.
constexpr qint64 kFreeSpaceMargin = 4'000'000;

QUuid requestedItemID(const WebpageCaptureRequest& request)
{
    // Only a parsed UUID ever names a file.
    const QUuid id = Uuid::parse(request.id);
    // The null UUID is refused too, so it can never become an item's file name.
    if (id.isNull())
        throw ChromeBridgeError(QStringLiteral(
            "The webpage title or URL is invalid. Open a normal HTTP or HTTPS webpage and try again."));
    return id;
}

} // namespace

QString ProtectedStore::assetURL(const QUuid& assetID, bool thumbnail) const
{
    return path(ProtectedStoreFiles::kAssets + QLatin1Char('/') + Uuid::text(assetID) +
                (thumbnail ? QStringLiteral(".thumbnail.sealed") : QStringLiteral(".image.sealed")));
}

ProtectedScreenshot ProtectedStore::saveCapture(const QByteArray& imageData,
                                                const ProtectedAuthorization& token,
                                                const std::optional<WebpageCaptureRequest>& request,
                                                const std::optional<CaptureSource>& captureSource,
                                                std::stop_token stop)
{
    const Serial serial = oneAtATime();
    // The result is dropped on purpose: this call makes a locked store fail before the costly
    // image work, and writeAssets asks again for the key.
    requireAccess(token, stop);
    std::optional<QUuid> requestedID;
    if (request) {
        request->validate();
        requestedID = requestedItemID(*request);
        // The same page delivered again answers the item it made.
        if (ProtectedStoreFiles::exists(itemPath(*requestedID)))
            return migrateScreenshot(*requestedID, token, true, stop);
    }
    // The limit itself is allowed: 100,000,000 bytes pass, one more is refused. It applies to the
    // data as received, not to the PNG made from it.
    if (imageData.size() > maximumCaptureImageBytes)
        throw ProtectedError(ProtectedError::Code::invalidImage);

    // Whatever format came in, the pixels are encoded afresh, so the asset is a PNG and not the
    // received bytes.
    const QByteArray png = throughStore([&] { return ImageCodec::encodePNG(ImageCodec::decode(imageData)); });
    // The thumbnail is made from what is stored, which also proves the stored PNG reads back.
    QImage stored;
    try {
        stored = ImageCodec::decode(png);
    } catch (const Error&) {
        throw ProtectedError(ProtectedError::Code::invalidImage);
    }
    const QImage thumbnail = protectedThumbnail(stored, thumbnailPixelSize);
    if (thumbnail.isNull())
        throw ProtectedError(ProtectedError::Code::invalidImage);

    // Declared outside the choice below because clock is only a reference; the object must live
    // until the date has been read.
    SystemClock systemClock;
    const Clock& clock = m_options.clock != nullptr ? *m_options.clock : systemClock;
    // A page request's own id becomes the item's id, which is how a second delivery finds the
    // stored item above. The size is taken from the decoded PNG, so it describes the stored image.
    // With a request, the captureSource argument is not used.
    ProtectedScreenshot metadata{
        .id = requestedID.value_or(QUuid::createUuid()),
        .title = request ? request->title : QStringLiteral("Protected screenshot"),
        .createdAt = request ? request->createdAt : clock.now(),
        .width = stored.width(),
        .height = stored.height(),
        .ocrState = QStringLiteral("queued"),
        .sourceURL = request ? std::optional(request->url) : std::nullopt,
        .captureSource = request ? std::optional(CaptureSource::chromeWebpage()) : captureSource,
    };

    // Separate from the item's id: the record ties the two together, and the asset files are named
    // after this one.
    const QUuid assetID = QUuid::createUuid();
    const QByteArray thumbnailPng = throughStore([&] { return ImageCodec::encodePNG(thumbnail); });
    writeAssets(png, thumbnailPng, assetID, token, stop);
    writeBundle(ProtectedBundle{.metadata = metadata, .assetID = assetID, .revisionID = QUuid::createUuid()},
                token, stop);
    token.check(stop);
    return metadata;
}

void ProtectedStore::writeAssets(const QByteArray& image, const QByteArray& thumbnail, const QUuid& assetID,
                                 const ProtectedAuthorization& token, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    const Access access = requireAccess(token, stop);
    // Widened to 64 bits before adding. An image of 3,000,000 bytes with a thumbnail of 200,000
    // asks for 2 × 3,200,000 + 4,000,000 = 10,400,000 bytes.
    const qint64 required = 2 * (qint64(image.size()) + qint64(thumbnail.size())) + kFreeSpaceMargin;
    if (m_options.volumeCapacity)
        LibraryMaintenance::ensureFreeSpace(m_root, required, m_options.volumeCapacity);
    else
        LibraryMaintenance::ensureFreeSpace(m_root, required);

    const QString folder = path(ProtectedStoreFiles::kAssets);
    token.perform([&] { ProtectedStoreFiles::createFolders(folder); }, stop);
    for (const bool isThumbnail : {false, true}) {
        token.check(stop);
        // The label carries the asset's id and its purpose, so a thumbnail file put in the image's
        // place does not open as one. imageData must build the very same label to read the file.
        const QByteArray sealed = sealProtected(
            isThumbnail ? thumbnail : image, access.key,
            protectedAdditionalData(access.configuration, assetID,
                                    isThumbnail ? ProtectedPurpose::thumbnail : ProtectedPurpose::image));
        token.perform([&] { writeFileDurably(sealed, assetURL(assetID, isThumbnail)); }, stop);
    }
    // One sync after both files, so that their names are on disk before the caller commits a
    // record that relies on them.
    syncDirectory(folder);
    // Referenced from now on, so a sweep before the next listing cannot take them from the record that
    // is about to name them.
    m_referencedAssetIDs.insert(assetID);
    token.check(stop);
}

QByteArray ProtectedStore::imageData(const QUuid& id, bool thumbnail, const ProtectedAuthorization& token,
                                     std::stop_token stop)
{
    const Serial serial = oneAtATime();
    const ProtectedBundle bundle = loadBundle(id, token, stop);
    token.check(stop);
    // A record without an asset id carries its pixels inside itself, already decrypted with the
    // record, so there is no further file to open.
    if (!bundle.assetID)
        return thumbnail ? bundle.thumbnail : bundle.image;
    const Access access = requireAccess(token, stop);
    const QString file = assetURL(*bundle.assetID, thumbnail);
    std::optional<QByteArray> sealed = readSealedFile(file);
    // An empty result means the file is absent. It is reported as a file-system error, as a
    // missing record is, and not as an invalid store.
    if (!sealed)
        throw SystemError(ENOENT, QStringLiteral("read"), file);
    QByteArray plaintext = openProtected(
        std::move(*sealed), access.key,
        protectedAdditionalData(access.configuration, *bundle.assetID,
                                thumbnail ? ProtectedPurpose::thumbnail : ProtectedPurpose::image));
    token.check(stop);
    return plaintext;
}

ProtectedScreenshot ProtectedStore::migrateScreenshot(const QUuid& id, const ProtectedAuthorization& token,
                                                      bool migrate, std::stop_token stop)
{
    const Serial serial = oneAtATime();
    ProtectedBundle bundle = loadBundle(id, token, stop);
    // Records that already name an asset skip this, so a second call writes nothing.
    if (!bundle.assetID && migrate) {
        const QUuid assetID = QUuid::createUuid();
        writeAssets(bundle.image, bundle.thumbnail, assetID, token, stop);
        // The new version leaves out image and thumbnail, which now live in the asset files. It
        // follows on from the one read: a record at generation 4 is written as generation 5, with
        // the old revision as its parent.
        ProtectedBundle next{
            .metadata = bundle.metadata,
            .assetID = assetID,
            .revisionID = QUuid::createUuid(),
            .parentRevisionID = bundle.revisionID,
            .generation = bundle.generation + 1,
        };
        writeBundle(next, token, stop);
        bundle = std::move(next);
    }
    // Covers a record just moved as well as one that named an asset before, so the sweep spares
    // both; inserting an id twice changes nothing.
    if (bundle.assetID)
        m_referencedAssetIDs.insert(*bundle.assetID);
    token.check(stop);
    return bundle.metadata;
}

} // namespace tessary
