#pragma once

#include "app/media/ThumbnailRequest.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <list>
#include <memory>
#include <vector>

namespace tessary {

class ThumbnailDecoder;

// The library window's one thumbnail cache: decoded thumbnails by file path, bounded by the byte size
// of their pixels and by their number, the least recently used leaving first. Concurrent requests for
// one file share one decode. A file rewritten in place keeps its old thumbnail until it is evicted.
// Main thread only; the decoding happens on the decoders' own threads, different files side by side
// when the cache has more than one decoder.
class ThumbnailCache : public QObject {
    Q_OBJECT

public:
    static constexpr qint64 totalCostLimit = 64 * 1024 * 1024;
    static constexpr int countLimit = 128;

    // The process-wide cache, made on first use with decoders of its own, one per core up to four.
    static ThumbnailCache& shared();

    explicit ThumbnailCache(std::shared_ptr<ThumbnailDecoder> decoder, QObject* parent = nullptr);
    // decoders: at least one; each new file goes to the one with the fewest decodes waiting.
    explicit ThumbnailCache(std::vector<std::shared_ptr<ThumbnailDecoder>> decoders,
                            QObject* parent = nullptr);
    // Cancels the decodes still waited for; their callbacks are never called.
    ~ThumbnailCache() override;

    // Calls `done` on the main thread with the file's thumbnail, or with a null image when the file is
    // missing or cannot be decoded (then nothing is cached and the next request decodes again). A
    // cached thumbnail is delivered at once, before this returns; otherwise `done` runs later from the
    // event loop. Cancelling or destroying the returned request first means `done` is never called.
    ThumbnailRequest thumbnail(const QString& filePath, std::function<void(QImage)> done);

    // The cached thumbnail of the file, or a null image; counts as a use.
    QImage cached(const QString& filePath);

    // What the cache holds now.
    int count() const { return int(m_entries.size()); }
    qint64 totalCost() const { return m_totalCost; }
    // Decodes in progress (one per file, however many callers wait).
    int pendingDecodes() const { return int(m_loads.size()); }

    // The first decoder.
    ThumbnailDecoder& decoder() const { return *m_decoders.front().decoder; }
    int decoderCount() const { return int(m_decoders.size()); }

    // The cost of a thumbnail: the bytes of its pixel rows.
    static qint64 costOf(const QImage& image);

private:
    friend class ThumbnailRequest;

    struct Entry {
        QString path;
        QImage image;
        qint64 cost = 0;
    };
    using Entries = std::list<Entry>; // most recently used first

    void insert(const QString& path, const QImage& image);
    void finish(const std::shared_ptr<detail::ThumbnailLoad>& load, const QImage& image);

    struct Worker {
        std::shared_ptr<ThumbnailDecoder> decoder;
        // Decodes handed to it and not yet answered, cancelled ones included.
        int queued = 0;
    };
    std::vector<Worker> m_decoders;
    Entries m_entries;
    QHash<QString, Entries::iterator> m_index;
    qint64 m_totalCost = 0;
    QHash<QString, std::shared_ptr<detail::ThumbnailLoad>> m_loads;
    quint64 m_nextSubscriber = 1;
};

} // namespace tessary
