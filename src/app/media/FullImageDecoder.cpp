/*
 * Decodes an image on the calling thread, or queues the same work on one worker thread; the mutex
 * admits one decode at a time across both. A stop source joins each queued load to the handle
 * returned: cancelling the handle sets the token that the decode and the delivery both look at.
 */
#include "app/media/FullImageDecoder.h"

#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "platform/common/Error.h"

namespace tessary {

// ---- FullImageLoad

FullImageLoad::FullImageLoad(std::shared_ptr<std::stop_source> stop)
    : m_stop(std::move(stop))
{}

// A moved-from handle holds no stop source, so its destruction cancels nothing.
FullImageLoad::~FullImageLoad()
{
    cancel();
}

FullImageLoad& FullImageLoad::operator=(FullImageLoad&& other) noexcept
{
    if (this != &other) {
        // The load held so far is cancelled before its place is taken; the self-move check keeps a
        // handle from cancelling its own load.
        cancel();
        m_stop = std::move(other.m_stop);
    }
    return *this;
}

void FullImageLoad::cancel()
{
    if (m_stop)
        m_stop->request_stop();
    m_stop.reset();
}

// ---- FullImageDecoder

FullImageDecoder& FullImageDecoder::shared()
{
    // Lives until the process ends, like its thread.
    static FullImageDecoder* const instance = new FullImageDecoder();
    return *instance;
}

QImage FullImageDecoder::decodeFile(const QString& path, std::stop_token stop)
{
    throwIfStopped(stop);
    std::lock_guard lock(m_mutex);
    // Another decode may have held the lock for long, so a load cancelled meanwhile ends before
    // the file is read.
    throwIfStopped(stop);
    QImage image = ImageCodec::decode(ImageFile::read(path));
    // The decode takes no token, so a stop during it is noticed here.
    throwIfStopped(stop);
    return image;
}

QImage FullImageDecoder::decodeData(const QByteArray& bytes, std::stop_token stop)
{
    throwIfStopped(stop);
    std::lock_guard lock(m_mutex);
    throwIfStopped(stop);
    QImage image = ImageCodec::decode(bytes);
    throwIfStopped(stop);
    return image;
}

template <class Work> FullImageLoad FullImageDecoder::load(QObject* context, Done done, Work work)
{
    auto stop = std::make_shared<std::stop_source>();
    run(m_worker, [work = std::move(work), token = stop->get_token()] {
        return work(token);
    }).then(context, [token = stop->get_token(), done = std::move(done)](Outcome<QImage> outcome) {
        // Cancelled after the decode had finished: the image is dropped.
        if (outcome.succeeded() && token.stop_requested())
            outcome = Outcome<QImage>::failure(std::make_exception_ptr(CancelledError()));
        done(std::move(outcome));
    });
    // Letting this handle go at once cancels the load.
    return FullImageLoad(std::move(stop));
}

FullImageLoad FullImageDecoder::loadFile(const QString& path, QObject* context, Done done)
{
    return load(context, std::move(done),
                [this, path](const std::stop_token& stop) { return decodeFile(path, stop); });
}

FullImageLoad FullImageDecoder::loadData(const QByteArray& bytes, QObject* context, Done done)
{
    return load(context, std::move(done),
                [this, bytes](const std::stop_token& stop) { return decodeData(bytes, stop); });
}

} // namespace tessary
