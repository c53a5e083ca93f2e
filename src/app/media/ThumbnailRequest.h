#pragma once

#include <QtGlobal>

#include <memory>

namespace tessary {

namespace detail {
struct ThumbnailLoad;
}

// A caller's wait for a thumbnail (ThumbnailCache::thumbnail). Cancelling it, or destroying it, before
// the thumbnail is delivered means the callback is never called; when it was the last caller waiting
// for that file, the decode is cancelled too. Main thread only.
class [[nodiscard]] ThumbnailRequest {
public:
    ThumbnailRequest() = default;
    ~ThumbnailRequest();
    ThumbnailRequest(ThumbnailRequest&& other) noexcept;
    ThumbnailRequest& operator=(ThumbnailRequest&& other) noexcept;
    ThumbnailRequest(const ThumbnailRequest&) = delete;
    ThumbnailRequest& operator=(const ThumbnailRequest&) = delete;

    // Leaves the wait; does nothing once the thumbnail was delivered.
    void cancel();
    // Whether the callback is still to be called.
    bool isPending() const;

private:
    friend class ThumbnailCache;
    ThumbnailRequest(std::weak_ptr<detail::ThumbnailLoad> load, quint64 subscriber);

    std::weak_ptr<detail::ThumbnailLoad> m_load;
    quint64 m_subscriber = 0;
};

} // namespace tessary
