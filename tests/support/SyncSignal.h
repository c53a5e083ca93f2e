#pragma once

#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <thread>

namespace tessary::test {

// A picture and a sound that change at the same moments, to see whether a recording keeps them together.
// A window over the whole screen shows a black square in its top-left corner that turns white for a quarter
// of each period of a little over a second, from its middle on, while the default output of the sound
// server of PULSE_SERVER plays a quiet 440 Hz tone with a 1 kHz beep over exactly those quarters,
// each sample written to be heard (by the server's own account of its latency) at its moment. The rest of
// the window, when asked, shows bands of colour that move with the time 60 times a second. Runs on threads
// of its own until destroyed. A display or sound server that cannot be reached leaves the picture or the
// sound out, and a measurement then finds no beep beside a turn.
class SyncSignal {
public:
    static constexpr QRect kSquare{0, 0, 160, 160};

    struct Options {
        // ":N".
        QString display;
        QSize size;
        bool bands = false;
    };

    explicit SyncSignal(const Options& options);
    ~SyncSignal();
    SyncSignal(const SyncSignal&) = delete;
    SyncSignal& operator=(const SyncSignal&) = delete;

private:
    void show();
    void play();

    Options m_options;
    std::chrono::steady_clock::time_point m_start;
    std::atomic<bool> m_stopping{false};
    std::thread m_screen;
    std::thread m_sound;
};

// How far a movie of a SyncSignal keeps its sound with its picture.
struct SyncMeasurement {
    // The square's turns to white that a beep was found for.
    int pairs = 0;
    // The beep's start less the turn's moment, in milliseconds: positive when the sound comes late. The
    // median stands firm against a beep the sound server let slip.
    double medianMilliseconds = 0;
    double meanMilliseconds = 0;
    double worstMilliseconds = 0;
    // The picture's share of the error: half the time between the grabs around each turn, at most.
    double frameIntervalMilliseconds = 0;
};

// Finds each turn of the square to white (between the last black and the first white picture) and the start
// of the beep nearest to it. Throws std::runtime_error when the movie cannot be read.
SyncMeasurement measureSync(const QString& movie);

} // namespace tessary::test
