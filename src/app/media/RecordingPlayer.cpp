#include "app/media/RecordingPlayer.h"

#include "app/media/MediaBackend.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <climits>

namespace tessary {

RecordingPlayer::RecordingPlayer(QWidget* parent)
    : QWidget(parent)
{
    chooseMediaBackend();
    m_video = new QVideoWidget(this);
    m_playButton = new QToolButton(this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_video->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_playButton->setAutoRaise(true);
    m_slider->setRange(0, 0);
    m_slider->setAccessibleName(tr("Position"));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(6, 4, 6, 4);
    controls->addWidget(m_playButton);
    controls->addWidget(m_slider, 1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_video, 1);
    layout->addLayout(controls);

    connect(m_playButton, &QToolButton::clicked, this, &RecordingPlayer::togglePlayback);
    connect(m_slider, &QSlider::sliderMoved, this, [this](int position) {
        if (m_player)
            m_player->setPosition(position);
    });
    showPlaybackState();
}

RecordingPlayer::~RecordingPlayer()
{
    releasePlayer();
}

void RecordingPlayer::setFile(const QString& path)
{
    if (path == m_file)
        return;
    m_file = path;
    if (m_player) {
        releasePlayer();
        makePlayer();
    }
}

void RecordingPlayer::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_player)
        makePlayer();
}

void RecordingPlayer::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    releasePlayer();
}

void RecordingPlayer::makePlayer()
{
    m_player = new QMediaPlayer(this);
    // Given an audio output on a computer without a sound device, this Qt's FFmpeg backend crashes;
    // there the movie plays without sound.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        m_audio = new QAudioOutput(m_player);
        m_player->setAudioOutput(m_audio);
    }
    m_player->setVideoOutput(m_video);
    connect(m_player, &QMediaPlayer::durationChanged, this,
            [this](qint64 duration) { m_slider->setRange(0, int(std::min<qint64>(duration, INT_MAX))); });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (!m_slider->isSliderDown())
            m_slider->setValue(int(std::min<qint64>(position, INT_MAX)));
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &RecordingPlayer::showPlaybackState);
    // Loaded paused: nothing plays until the user asks.
    m_player->setSource(QUrl::fromLocalFile(m_file));
    m_slider->setValue(0);
    showPlaybackState();
}

void RecordingPlayer::releasePlayer()
{
    if (!m_player)
        return;
    QMediaPlayer* player = m_player;
    m_player = nullptr;
    m_audio = nullptr;
    player->disconnect(this);
    // Paused first, so the sound stops at once; then the file is let go.
    player->pause();
    player->setSource(QUrl());
    delete player;
    m_slider->setRange(0, 0);
    showPlaybackState();
}

void RecordingPlayer::togglePlayback()
{
    if (!m_player)
        return;
    if (m_player->playbackState() == QMediaPlayer::PlayingState)
        m_player->pause();
    else
        m_player->play();
}

void RecordingPlayer::showPlaybackState()
{
    const bool playing = m_player && m_player->playbackState() == QMediaPlayer::PlayingState;
    m_playButton->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playButton->setText(playing ? tr("Pause") : tr("Play"));
    m_playButton->setAccessibleName(m_playButton->text());
    m_playButton->setEnabled(m_player != nullptr);
    m_slider->setEnabled(m_player != nullptr);
}

} // namespace tessary
