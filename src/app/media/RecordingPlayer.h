#pragma once

#include <QString>
#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QSlider;
class QToolButton;
class QVideoWidget;

namespace tessary {

// Plays a recording's movie file with a play/pause button and a position slider. A player exists only
// while the widget is shown: each appearance starts a fresh, paused one at the beginning, and hiding
// the widget pauses it and lets the file go, so nothing plays on unseen.
class RecordingPlayer : public QWidget {
    Q_OBJECT

public:
    explicit RecordingPlayer(QWidget* parent = nullptr);
    ~RecordingPlayer() override;

    // While shown, pauses the current movie and loads the new one without playing it.
    void setFile(const QString& path);
    const QString& file() const { return m_file; }

    // The current player; none while hidden.
    QMediaPlayer* player() const { return m_player; }
    QVideoWidget* videoWidget() const { return m_video; }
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

    QString m_file;
    QVideoWidget* m_video = nullptr;
    QToolButton* m_playButton = nullptr;
    QSlider* m_slider = nullptr;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_audio = nullptr;
};

} // namespace tessary
