#pragma once

#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QStackedLayout;
class QToolButton;
class QVideoWidget;

namespace tessary {

struct LibraryItem;
class ScreenshotThumbnail;

// Plays a recording's movie file with a play/pause button and a position slider. A player exists only
// while the widget is shown: each appearance starts a fresh, paused one at the beginning, and hiding
// the widget pauses it and lets the file go, so nothing plays on unseen. Until the movie first plays
// it shows the recording's poster frame, so a paused player is never a black box.
class RecordingPlayer : public QWidget {
    Q_OBJECT

public:
    explicit RecordingPlayer(QWidget* parent = nullptr);
    ~RecordingPlayer() override;

    // While shown, pauses the current movie and loads the new one without playing it.
    void setFile(const QString& path);
    // The recording's movie and poster frame.
    void setItem(const LibraryItem& item);
    const QString& file() const { return m_file; }

    // The current player; none while hidden.
    QMediaPlayer* player() const { return m_player; }
    QVideoWidget* videoWidget() const { return m_video; }
    // Shown in place of the video until the movie first plays.
    ScreenshotThumbnail* posterView() const { return m_poster; }
    bool showsPoster() const;
    // "position / duration", e.g. "0:12 / 1:05".
    QLabel* timeLabel() const { return m_time; }
    QToolButton* playButton() const { return m_playButton; }
    QSlider* positionSlider() const { return m_slider; }

    QSize sizeHint() const override { return {480, 320}; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void makePlayer();
    void releasePlayer();
    void togglePlayback();
    void showPlaybackState();
    void showTime();

    QString m_file;
    QStackedLayout* m_pictures = nullptr;
    ScreenshotThumbnail* m_poster = nullptr;
    QVideoWidget* m_video = nullptr;
    QLabel* m_time = nullptr;
    bool m_hasPoster = false;
    QToolButton* m_playButton = nullptr;
    QSlider* m_slider = nullptr;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
};

} // namespace tessary
