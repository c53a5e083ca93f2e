#pragma once

#include "core/common/SerialExecutor.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

class QObject;

namespace tessary {

// A load started by FullImageDecoder. Cancelling it, or destroying it, before the result is delivered
// makes the load fail with CancelledError, even when the image was decoded already. Move only.
class [[nodiscard]] FullImageLoad {
public:
    FullImageLoad() = default;
    explicit FullImageLoad(std::shared_ptr<std::stop_source> stop);
    ~FullImageLoad();
    FullImageLoad(FullImageLoad&& other) noexcept = default;
    FullImageLoad& operator=(FullImageLoad&& other) noexcept;
    FullImageLoad(const FullImageLoad&) = delete;
    FullImageLoad& operator=(const FullImageLoad&) = delete;

    void cancel();

private:
    std::shared_ptr<std::stop_source> m_stop;
};

// Decodes whole images at full resolution, upright, from a file or from bytes. Nothing is cached: each
// load decodes again. One decode at a time per decoder.
class FullImageDecoder {
public:
    using Done = std::function<void(Outcome<QImage>)>;

    // The process-wide decoder, made on first use; the viewer and the Protected area share it.
    static FullImageDecoder& shared();

    FullImageDecoder() = default;
    FullImageDecoder(const FullImageDecoder&) = delete;
    FullImageDecoder& operator=(const FullImageDecoder&) = delete;

    // On the calling thread, for callers that are themselves off the main thread. The file is read,
    // never mapped. Throws CancelledError when stop is requested before or during the decode, the
    // SystemError of a file that cannot be read, or ImageCodecError invalidImage ("The file is
    // incomplete or could not be decoded as an image.").
    QImage decodeFile(const QString& path, std::stop_token stop = {});
    QImage decodeData(const QByteArray& bytes, std::stop_token stop = {});

    // The same on the decoder's own thread: `done` is called on the thread of `context` (through its
    // event loop) with the image or the error, and never if `context` is destroyed first. A cancelled
    // load fails with CancelledError.
    FullImageLoad loadFile(const QString& path, QObject* context, Done done);
    FullImageLoad loadData(const QByteArray& bytes, QObject* context, Done done);

private:
    template <class Work> FullImageLoad load(QObject* context, Done done, Work work);

    std::mutex m_mutex;
    // Last, so its thread ends before the rest of the decoder goes.
    SerialExecutor m_worker;
};

} // namespace tessary
