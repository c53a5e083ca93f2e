/*
 * Hands out thumbnails by file path, from memory when it can and otherwise through a decode that
 * callers of the same path share. thumbnail() answers from the cache or joins a load in m_loads,
 * starting one on the least busy decoder if there is none; the decoder's answer reaches finish(),
 * which stores the image and calls the subscribers. Between calls m_loads holds the strong
 * reference to a load, while requests and the decoder's continuation hold weak ones, so removing
 * the entry ends the load.
 */
#include "app/media/ThumbnailCache.h"

#include "app/media/ThumbnailDecoder.h"

#include <QPointer>
#include <QThread>

#include <algorithm>

#include <map>
#include <stop_token>

namespace tessary {

namespace detail {

// One decode in progress and the callers waiting for it, by subscriber number in the order they came.
struct ThumbnailLoad {
    QString path;
    std::stop_source stop;
    std::map<quint64, std::function<void(QImage)>> subscribers;
    // Set before the callbacks run, so a cancel made from one of them no longer stops the decode
    // or touches m_loads.
    bool finished = false;
    QPointer<ThumbnailCache> cache;
};

} // namespace detail

// ---- ThumbnailRequest

ThumbnailRequest::ThumbnailRequest(std::weak_ptr<detail::ThumbnailLoad> load, quint64 subscriber)
    : m_load(std::move(load))
    , m_subscriber(subscriber)
{}

ThumbnailRequest::~ThumbnailRequest()
{
    cancel();
}

ThumbnailRequest::ThumbnailRequest(ThumbnailRequest&& other) noexcept
    : m_load(std::move(other.m_load))
    , m_subscriber(other.m_subscriber)
{
    other.m_load.reset();
}

ThumbnailRequest& ThumbnailRequest::operator=(ThumbnailRequest&& other) noexcept
{
    // Without this check a self-move would cancel the request's own wait.
    if (this != &other) {
        cancel();
        m_load = std::move(other.m_load);
        m_subscriber = other.m_subscriber;
        other.m_load.reset();
    }
    return *this;
}

void ThumbnailRequest::cancel()
{
    // The strong reference keeps the load, and the path used as the key below, alive while its
    // entry is removed from m_loads.
    const std::shared_ptr<detail::ThumbnailLoad> load = m_load.lock();
    m_load.reset();
    if (!load || load->subscribers.erase(m_subscriber) == 0)
        return;
    // The last caller to leave ends the decode; the decoder drops its work at its next check.
    if (load->subscribers.empty() && !load->finished) {
        load->stop.request_stop();
        // Compared by identity, so another load stored under the same path is left alone.
        if (ThumbnailCache* cache = load->cache; cache != nullptr && cache->m_loads.value(load->path) == load)
            cache->m_loads.remove(load->path);
    }
}

bool ThumbnailRequest::isPending() const
{
    // Already false while the request's own callback runs, because finish() takes the subscriber
    // out first.
    const std::shared_ptr<detail::ThumbnailLoad> load = m_load.lock();
    return load && load->subscribers.contains(m_subscriber);
}

// ---- ThumbnailCache

ThumbnailCache& ThumbnailCache::shared()
{
    // Lives until the process ends, like the decoder threads it owns.
    static ThumbnailCache* const instance = [] {
        // A screenful of thumbnails decodes side by side; each decoder holds one picture at a time.
        std::vector<std::shared_ptr<ThumbnailDecoder>> decoders(
            size_t(std::clamp(QThread::idealThreadCount(), 2, 4)));
        // The vector starts out with null pointers. Its size is clamped, so one core still gives
        // two decoders and sixteen give four.
        for (std::shared_ptr<ThumbnailDecoder>& decoder : decoders)
            decoder = std::make_shared<ThumbnailDecoder>();
        return new ThumbnailCache(std::move(decoders));
    }();
    return *instance;
}

ThumbnailCache::ThumbnailCache(std::shared_ptr<ThumbnailDecoder> decoder, QObject* parent)
    : ThumbnailCache(std::vector<std::shared_ptr<ThumbnailDecoder>>{std::move(decoder)}, parent)
{}

ThumbnailCache::ThumbnailCache(std::vector<std::shared_ptr<ThumbnailDecoder>> decoders, QObject* parent)
    : QObject(parent)
{
    for (std::shared_ptr<ThumbnailDecoder>& decoder : decoders)
        m_decoders.push_back(Worker{.decoder = std::move(decoder), .queued = 0});
    // decoder() and the choice of a worker in thumbnail() both need at least one element.
    Q_ASSERT(!m_decoders.empty());
}

ThumbnailCache::~ThumbnailCache()
{
    for (const std::shared_ptr<detail::ThumbnailLoad>& load : std::as_const(m_loads)) {
        load->stop.request_stop();
        load->subscribers.clear();
    }
}

qint64 ThumbnailCache::costOf(const QImage& image)
{
    // Row padding counts too. A 640 × 360 thumbnail at 4 bytes a pixel costs 921,600, so 72 of
    // them fit in totalCostLimit and the byte limit is reached before countLimit.
    return qint64(image.bytesPerLine()) * image.height();
}

ThumbnailRequest ThumbnailCache::thumbnail(const QString& filePath, std::function<void(QImage)> done)
{
    if (const QImage image = cached(filePath); !image.isNull()) {
        done(image);
        return {};
    }

    // A new path gets a null entry here. The reference points into the hash, so m_loads must not
    // be changed before its last use below.
    std::shared_ptr<detail::ThumbnailLoad>& load = m_loads[filePath];
    if (!load) {
        load = std::make_shared<detail::ThumbnailLoad>();
        load->path = filePath;
        load->cache = this;
        const auto worker =
            std::min_element(m_decoders.begin(), m_decoders.end(),
                             [](const Worker& a, const Worker& b) { return a.queued < b.queued; });
        // Of equally busy decoders the first is taken: counts of 1, 0, 0 choose the second.
        ++worker->queued;
        const size_t index = size_t(worker - m_decoders.begin());
        worker->decoder->decodeFile(filePath, load->stop.get_token())
            .then(this, [this, index, weak = std::weak_ptr(load)](Outcome<QImage> outcome) {
                // Lowered before the load is looked at, so cancelled decodes give their place back
                // too.
                --m_decoders[index].queued;
                // A load every caller left has been removed already.
                if (const std::shared_ptr<detail::ThumbnailLoad> finished = weak.lock())
                    finish(finished, outcome.succeeded() ? outcome.value() : QImage());
            });
    }
    const quint64 subscriber = m_nextSubscriber++;
    load->subscribers.emplace(subscriber, std::move(done));
    return ThumbnailRequest(load, subscriber);
}

QImage ThumbnailCache::cached(const QString& filePath)
{
    const auto found = m_index.constFind(filePath);
    if (found == m_index.constEnd())
        return {};
    // Splicing moves the node without copying it and keeps its iterator valid, so m_index needs no
    // change.
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return m_entries.front().image;
}

void ThumbnailCache::insert(const QString& path, const QImage& image)
{
    // An older entry for the path goes first, or its cost would stay in the total and its node in
    // the list without an index entry.
    if (const auto found = m_index.constFind(path); found != m_index.constEnd()) {
        m_totalCost -= found.value()->cost;
        m_entries.erase(found.value());
        m_index.erase(found);
    }
    m_entries.push_front(Entry{.path = path, .image = image, .cost = costOf(image)});
    m_index.insert(path, m_entries.begin());
    m_totalCost += m_entries.front().cost;
    // Evicts from the least recently used end; an image that alone exceeds the limit is itself
    // removed. The index entry goes before the node that holds its key.
    while (!m_entries.empty() && (m_totalCost > totalCostLimit || int(m_entries.size()) > countLimit)) {
        m_totalCost -= m_entries.back().cost;
        m_index.remove(m_entries.back().path);
        m_entries.pop_back();
    }
}

void ThumbnailCache::finish(const std::shared_ptr<detail::ThumbnailLoad>& load, const QImage& image)
{
    // Removed before the callbacks, so one that asks for the same path after a failure starts a
    // new decode instead of joining this finished load.
    if (const auto found = m_loads.constFind(load->path);
        found != m_loads.constEnd() && found.value() == load)
        m_loads.erase(found);
    load->finished = true;
    if (!image.isNull() && !load->subscribers.empty())
        insert(load->path, image);
    // One at a time, so a caller that a callback cancels is not called.
    const QPointer<ThumbnailCache> self(this);
    // A callback may destroy the cache, which ends the loop.
    while (self && !load->subscribers.empty()) {
        // Taken out before the call, so the callback may cancel or destroy its own request while
        // the function object stays alive in next.
        auto next = load->subscribers.extract(load->subscribers.begin());
        next.mapped()(image);
    }
}

} // namespace tessary
