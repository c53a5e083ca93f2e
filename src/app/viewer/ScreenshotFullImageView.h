#pragma once

#include "app/media/FullImageDecoder.h"
#include "app/model/LibraryItem.h"

#include <QString>
#include <QWidget>
#include <optional>

class QPushButton;
class QStackedLayout;

namespace tessary {

class ViewerPlaceholder;
class ZoomableImageCanvas;

// One image capture at full resolution in the zoomable canvas. The file is decoded off the main thread
// while the pane is shown; a failure is shown with the decoder's own text and "Try Again". A sample is
// drawn instead, and never loads. The decoded picture is let go as soon as the pane is hidden.
class ScreenshotFullImageView : public QWidget {
    Q_OBJECT

public:
    enum class State { loading, shown, failed };

    explicit ScreenshotFullImageView(LibraryItem item, QWidget* parent = nullptr);
    ~ScreenshotFullImageView() override;

    // The same capture as the library holds it now; a new file (another revision) is loaded afresh.
    void setItem(const LibraryItem& item);
    const LibraryItem& item() const { return m_item; }

    State state() const;
    const std::optional<QString>& loadError() const { return m_loadError; }
    // How often "Try Again" was pressed.
    int retry() const { return m_retry; }
    void tryAgain();

    // The zoom belongs to the viewer; the canvas reports every change the user makes.
    std::optional<qreal> zoom() const;
    void setZoom(std::optional<qreal> zoom);

    ZoomableImageCanvas* canvas() const { return m_canvas; }
    ViewerPlaceholder* failure() const { return m_failure; }
    QPushButton* tryAgainButton() const { return m_tryAgain; }

signals:
    void zoomChanged(std::optional<qreal> zoom);
    void stateChanged(ScreenshotFullImageView::State state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // A load is identified by the file and the retry count: a change of either starts a new one.
    QString loadKey() const;
    void load();
    void finishLoad(Outcome<QImage> outcome);
    void release();
    void showState();

    LibraryItem m_item;
    bool m_hasImage = false;
    std::optional<QString> m_loadError;
    int m_retry = 0;
    // The key of the load under way or done; none while nothing was loaded since the pane was shown.
    std::optional<QString> m_loadedKey;
    FullImageLoad m_load;

    QStackedLayout* m_pages;
    QWidget* m_loading;
    ViewerPlaceholder* m_failure;
    QPushButton* m_tryAgain;
    ZoomableImageCanvas* m_canvas;
};

} // namespace tessary
