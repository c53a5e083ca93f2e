#pragma once

#include "app/media/ThumbnailRequest.h"
#include "app/model/LibraryItem.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace tessary {

class FixtureThumbnail;
class ThumbnailCache;

// The picture of one library item, filling the widget: a sample's drawn art,
// else the thumbnail of the image (a recording's poster frame), else a
// placeholder until that thumbnail is ready. The thumbnail is asked for while
// the widget is shown and let go when it is hidden.
class ScreenshotThumbnail : public QWidget {
    Q_OBJECT

public:
    enum class Shows { fixture, thumbnail, placeholder };

    explicit ScreenshotThumbnail(QWidget* parent = nullptr);
    ScreenshotThumbnail(ThumbnailCache& cache, QWidget* parent = nullptr);
    ~ScreenshotThumbnail() override;

    void setItem(const LibraryItem& item);
    const LibraryItem& item() const { return m_item; }

    Shows shows() const;
    const QImage& thumbnail() const { return m_thumbnail; }

    QSize sizeHint() const override { return {320, 200}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The file whose thumbnail is shown: the poster frame of a recording, the
    // file of anything else.
    std::optional<QString> source() const;
    void load();

    ThumbnailCache& m_cache;
    LibraryItem m_item;
    QImage m_thumbnail;
    ThumbnailRequest m_request;
    FixtureThumbnail* m_fixture = nullptr;
};

} // namespace tessary
