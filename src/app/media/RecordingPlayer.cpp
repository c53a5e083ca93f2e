/*
 * Plays a recording in a widget with a poster, a video surface, a play button, a position slider
 * and a time label. The media player lives while the widget is shown: showEvent makes it,
 * hideEvent and the destructor release it, and a new file replaces it. The player's signals drive
 * the slider, the time and the button, and methods that can run without a player check m_player
 * for null.
 */
#include "app/media/RecordingPlayer.h"

#include "app/media/MediaBackend.h"
#include "app/media/ScreenshotThumbnail.h"
#include "app/model/LibraryItem.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QSlider>
#include <QStackedLayout>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

#include <algorithm>
#include <climits>

namespace tessary {
namespace {

// "1:05", or "1:02:05" from an hour on.
QString clockText(qint64 milliseconds)
{
    // Negative times count as 0 and fractions of a second are dropped: 65999 ms is 65 s, giving
    // 1:05.
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

RecordingPlayer::RecordingPlayer(QWidget* parent)
    : QWidget(parent)
{
    chooseMediaBackend();
    auto* pictures = new QWidget(this);
    pictures->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pictures = new QStackedLayout(pictures);
    m_poster = new ScreenshotThumbnail(pictures);
    m_video = new QVideoWidget(pictures);
    m_pictures->addWidget(m_poster);
    m_pictures->addWidget(m_video);
    m_playButton = new QToolButton(this);
    m_slider = new QSlider(Qt::Horizontal, this);
    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("recordingTime"));
    m_playButton->setAutoRaise(true);
    m_slider->setRange(0, 0);
    m_slider->setAccessibleName(tr("Position"));

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(6, 4, 6, 4);
    controls->addWidget(m_playButton);
    controls->addWidget(m_slider, 1);
    controls->addWidget(m_time);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(pictures, 1);
    layout->addLayout(controls);

    connect(m_playButton, &QToolButton::clicked, this, &RecordingPlayer::togglePlayback);
    // sliderMoved comes from the user's drag and not from setValue, so the position updates in
    // makePlayer do not seek the player back.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int position) {
        if (m_player)
            m_player->setPosition(position);
    });
    showPlaybackState();
    showTime();
}

RecordingPlayer::~RecordingPlayer()
{
    // Runs while the slider, label and button it updates still exist; as children they go later,
    // in the base class's destructor.
    releasePlayer();
}

void RecordingPlayer::setFile(const QString& path)
{
    if (path == m_file)
        return;
    m_file = path;
    // While hidden, storing the path is enough: the next makePlayer loads it. An existing player
    // is replaced, so the new file starts paused at 0.
    if (m_player) {
        releasePlayer();
        makePlayer();
    }
}

void RecordingPlayer::setItem(const LibraryItem& item)
{
    // The poster and m_hasPoster are set before setFile, which may make a player and choose the
    // picture from them. A playing video stays in view unless the file changes.
    m_poster->setItem(item);
    m_hasPoster = item.posterURL.has_value();
    if (m_player && m_player->playbackState() != QMediaPlayer::PlayingState)
        m_pictures->setCurrentWidget(m_hasPoster ? static_cast<QWidget*>(m_poster) : m_video);
    if (item.url)
        setFile(*item.url);
}

bool RecordingPlayer::showsPoster() const
{
    return m_pictures->currentWidget() == m_poster;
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
    // The position is not kept; showing the widget again loads the file from the start.
    releasePlayer();
}

void RecordingPlayer::makePlayer()
{
    m_player = new QMediaPlayer(this);
    // Given an audio output on a computer without a sound device, this Qt's FFmpeg backend crashes;
    // there the movie plays without sound.
    if (!QMediaDevices::defaultAudioOutput().isNull()) {
        // Owned by the player and deleted with it, so releasePlayer just clears m_audio.
        m_audio = new QAudioOutput(m_player);
        m_player->setAudioOutput(m_audio);
    }
    m_player->setVideoOutput(m_video);
    connect(m_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
        // The slider counts milliseconds in an int, so longer times stop at INT_MAX, about 24.8
        // days.
        m_slider->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
        showTime();
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        if (!m_slider->isSliderDown())
            m_slider->setValue(int(std::min<qint64>(position, INT_MAX)));
        showTime();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &RecordingPlayer::showPlaybackState);
    // Loaded paused: nothing plays until the user asks; the poster stands in for its first frame.
    m_player->setSource(QUrl::fromLocalFile(m_file));
    m_pictures->setCurrentWidget(m_hasPoster ? static_cast<QWidget*>(m_poster) : m_video);
    m_slider->setValue(0);
    showPlaybackState();
}

void RecordingPlayer::releasePlayer()
{
    if (!m_player)
        return;
    QMediaPlayer* player = m_player;
    // The members are cleared and the signals cut before the player is paused and emptied, so its
    // last changes cannot call back into this widget. The display calls at the end then see no
    // player: controls disabled, time 0:00 / 0:00.
    m_player = nullptr;
    m_audio = nullptr;
    player->disconnect(this);
    // Paused first, so the sound stops at once; then the file is let go.
    player->pause();
    player->setSource(QUrl());
    delete player;
    m_slider->setRange(0, 0);
    showPlaybackState();
    showTime();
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
    // Pausing or reaching the end leaves the video in view; the poster comes back through
    // makePlayer or setItem.
    if (playing)
        m_pictures->setCurrentWidget(m_video);
    m_playButton->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
    m_playButton->setText(playing ? tr("Pause") : tr("Play"));
    m_playButton->setAccessibleName(m_playButton->text());
    m_playButton->setEnabled(m_player != nullptr);
    m_slider->setEnabled(m_player != nullptr);
}

void RecordingPlayer::showTime()
{
    const qint64 duration = m_player ? m_player->duration() : 0;
    const qint64 position = m_player ? m_player->position() : 0;
    m_time->setText(clockText(position) + QStringLiteral(" / ") + clockText(duration));
}

} // namespace tessary
