#pragma once

#include "core/common/SerialExecutor.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <atomic>
#include <mutex>
#include <stop_token>

namespace tessary {

// Makes small upright pictures of image files for the library's thumbnails. One decode runs at a
// time per decoder; the decode methods may be called from any thread, and the application reaches
// them through the decoder's own worker thread (`decodeFile`), never on the main thread.
class ThumbnailDecoder {
public:
    // The longest side of a thumbnail; smaller images keep their size.
    static constexpr int maximumPixelSize = 640;

    ThumbnailDecoder() = default;
    virtual ~ThumbnailDecoder() = default;
    ThumbnailDecoder(const ThumbnailDecoder&) = delete;
    ThumbnailDecoder& operator=(const ThumbnailDecoder&) = delete;

    // The upright thumbnail of the file's first image, or a null image for a missing, unreadable,
    // truncated or undecodable file. A stop requested before the decode starts or while it runs gives
    // a null image as well. The file is read, never mapped.
    QImage thumbnailFromFile(const QString& path, std::stop_token stop = {});
    // The same for image bytes in memory.
    QImage thumbnailFromData(const QByteArray& bytes, std::stop_token stop = {});

    // thumbnailFromFile on the decoder's worker thread; the result is delivered through then().
    Pending<QImage> decodeFile(const QString& path, std::stop_token stop);

    // Decodes begun (a stop seen before a decode starts does not count).
    int decodeCount() const { return m_decodes.load(); }

protected:
    // Called on the decoding thread as each decode begins, with the decoder held. A class that
    // overrides it must not be destroyed while decodes are queued.
    virtual void decodeStarting() {}

private:
    QImage decode(const QByteArray* bytes, const QString* path, const std::stop_token& stop);

    std::mutex m_mutex;
    std::atomic<int> m_decodes{0};
    // Last, so its thread ends before the rest of the decoder goes.
    SerialExecutor m_worker;
};

} // namespace tessary
