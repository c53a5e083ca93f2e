#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <utility>

namespace tessary {

// A preview load in flight. Move-only; cancel() or destroying it before the picture arrives means the
// picture is never delivered.
class CardPreviewRequest {
public:
    CardPreviewRequest() = default;
    explicit CardPreviewRequest(std::function<void()> cancel)
        : m_cancel(std::move(cancel))
    {}
    CardPreviewRequest(CardPreviewRequest&& other) noexcept
        : m_cancel(std::exchange(other.m_cancel, {}))
    {}
    CardPreviewRequest& operator=(CardPreviewRequest&& other) noexcept
    {
        if (this != &other) {
            cancel();
            m_cancel = std::exchange(other.m_cancel, {});
        }
        return *this;
    }
    CardPreviewRequest(const CardPreviewRequest&) = delete;
    CardPreviewRequest& operator=(const CardPreviewRequest&) = delete;
    ~CardPreviewRequest() { cancel(); }

    void cancel()
    {
        if (auto cancel = std::exchange(m_cancel, {}))
            cancel();
    }

private:
    std::function<void()> m_cancel;
};

// Where cards get the previews of image files: the application's shared thumbnail cache. Main thread
// only; done runs on the main thread, possibly before request() returns, with a null image when the
// file gives no thumbnail.
class CardPreviewSource {
public:
    virtual ~CardPreviewSource() = default;
    virtual CardPreviewRequest request(const QString& filePath, std::function<void(QImage)> done) = 0;
};

} // namespace tessary
