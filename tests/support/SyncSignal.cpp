#include "support/SyncSignal.h"

#include "support/MovieTracks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <pulse/simple.h>
#include <xcb/xcb.h>

namespace tessary::test {
namespace {

constexpr int kRate = 48000;
// Written 5 ms at a time.
constexpr int kBlockFrames = kRate / 200;
constexpr double kBeepFrequency = 1000;
constexpr double kBeepLevel = 0.5;
constexpr double kToneLevel = 0.05;
constexpr int16_t kBandsTop = int16_t(SyncSignal::kSquare.bottom() + 1);

// The square turns white at half of each period and black at three quarters. The period is a little longer
// than a second so that a recorder grabbing 30 times a second meets the turns at every point between two
// grabs in turn, rather than always at the same one.
constexpr double kPeriod = 1 + 1.0 / 150;

// Whether the square is white and the beep sounds at seconds after the start.
bool signalled(double seconds)
{
    const double phase = seconds / kPeriod - std::floor(seconds / kPeriod);
    return phase >= 0.5 && phase < 0.75;
}

// The next moment after seconds when the square turns.
double nextTurn(double seconds)
{
    const double whole = std::floor(seconds / kPeriod);
    for (const double turn : {whole + 0.5, whole + 0.75, whole + 1.5})
        if (turn * kPeriod > seconds + 1e-6)
            return turn * kPeriod;
    return (whole + 1.5) * kPeriod;
}

} // namespace

SyncSignal::SyncSignal(const Options& options)
    : m_options(options)
    , m_start(std::chrono::steady_clock::now())
{
    m_screen = std::thread([this] { show(); });
    m_sound = std::thread([this] { play(); });
}

SyncSignal::~SyncSignal()
{
    m_stopping = true;
    m_screen.join();
    m_sound.join();
}

void SyncSignal::show()
{
    xcb_connection_t* c = xcb_connect(m_options.display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = xcb_generate_id(c);
    // Above everything and left alone by a window manager.
    const uint32_t values[] = {screen->black_pixel, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, uint16_t(m_options.size.width()),
                      uint16_t(m_options.size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const auto fill = [&](uint32_t colour, int16_t x, int16_t y, uint16_t width, uint16_t height) {
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t rectangle{x, y, width, height};
        xcb_poly_fill_rectangle(c, window, gc, 1, &rectangle);
    };
    const int width = m_options.size.width();
    const int height = m_options.size.height();
    while (!m_stopping) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
        double next = nextTurn(now);
        if (m_options.bands) {
            // Twice as often as a recorder grabs, so that every grab finds a picture it has not seen.
            const auto frame = uint32_t(now * 60);
            for (uint32_t band = 0; band < 36; ++band) {
                const uint32_t colour = ((frame * 7 + band * 40) % 256) << 16 |
                                        ((band * 23 + frame * 3) % 256) << 8 |
                                        ((frame * 5 + band * 11) % 256);
                // Below the square, which a grab must never find half drawn over.
                fill(colour, int16_t((band * 60 + frame * 2) % uint32_t(width)), kBandsTop, 60,
                     uint16_t(height - kBandsTop));
            }
            next = std::min(next, (frame + 1) / 60.0);
        }
        fill(signalled(now) ? screen->white_pixel : screen->black_pixel, int16_t(SyncSignal::kSquare.x()),
             int16_t(SyncSignal::kSquare.y()), uint16_t(SyncSignal::kSquare.width()),
             uint16_t(SyncSignal::kSquare.height()));
        xcb_flush(c);
        next = std::min(next, now + 0.05);
        std::this_thread::sleep_until(m_start +
                                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                          std::chrono::duration<double>(next)));
    }
    xcb_disconnect(c);
}

void SyncSignal::play()
{
    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32LE, .rate = kRate, .channels = 2};
    const uint32_t block = kBlockFrames * 2 * sizeof(float);
    // Room for 80 ms, so that a busy moment does not leave the output without sound; each block is timed by
    // how much waits before it.
    const pa_buffer_attr attributes{.maxlength = uint32_t(-1),
                                    .tlength = block * 16,
                                    .prebuf = uint32_t(-1),
                                    .minreq = block,
                                    .fragsize = uint32_t(-1)};
    int error = 0;
    pa_simple* stream = pa_simple_new(nullptr, "Tessary tests", PA_STREAM_PLAYBACK, nullptr, "Sync signal",
                                      &spec, nullptr, &attributes, &error);
    if (!stream)
        return;
    std::vector<float> samples(std::size_t(kBlockFrames) * 2);
    while (!m_stopping) {
        // The block's first sample is heard once everything written before it has been.
        const pa_usec_t latency = pa_simple_get_latency(stream, &error);
        const double heard =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count() +
            (latency == pa_usec_t(-1) ? 0 : double(latency) / 1e6);
        for (int i = 0; i < kBlockFrames; ++i) {
            const double at = heard + double(i) / kRate;
            double value = kToneLevel * std::sin(2 * M_PI * 440 * at);
            if (signalled(at))
                value += kBeepLevel * std::sin(2 * M_PI * kBeepFrequency * at);
            samples[std::size_t(i) * 2] = samples[std::size_t(i) * 2 + 1] = float(value);
        }
        if (pa_simple_write(stream, samples.data(), samples.size() * sizeof(float), &error) < 0)
            break;
    }
    pa_simple_free(stream);
}

SyncMeasurement measureSync(const QString& movie)
{
    // Inside the square, clear of the edges an encoder blurs.
    const std::vector<movies::AreaBrightness> pictures =
        movies::areaBrightness(movie, SyncSignal::kSquare.adjusted(16, 16, -16, -16));
    const movies::TimedSound sound = movies::timedSound(movie);

    // The beep's starts: the first millisecond loud with it after a tenth of a second without.
    std::vector<double> beeps;
    const int window = sound.rate / 1000;
    int quiet = 0;
    for (std::size_t at = 0; window > 0 && at + std::size_t(window) <= sound.samples.size();
         at += std::size_t(window)) {
        double power = 0;
        for (int i = 0; i < window; ++i)
            power += double(sound.samples[at + std::size_t(i)]) * sound.samples[at + std::size_t(i)];
        const bool loud = std::sqrt(power / window) > kBeepLevel / 2 / std::sqrt(2.0);
        if (loud && quiet >= 100)
            beeps.push_back(sound.start + double(at) / sound.rate);
        quiet = loud ? 0 : quiet + 1;
    }

    SyncMeasurement measurement;
    std::vector<double> offsets;
    for (std::size_t i = 1; i < pictures.size(); ++i) {
        if (!(pictures[i - 1].brightness < 128 && pictures[i].brightness >= 128))
            continue;
        const double turn = (pictures[i - 1].seconds + pictures[i].seconds) / 2;
        const auto nearest = std::min_element(beeps.begin(), beeps.end(), [turn](double a, double b) {
            return std::abs(a - turn) < std::abs(b - turn);
        });
        if (nearest == beeps.end() || std::abs(*nearest - turn) > 0.3)
            continue;
        const double offset = (*nearest - turn) * 1000;
        offsets.push_back(offset);
        measurement.worstMilliseconds = std::max(measurement.worstMilliseconds, std::abs(offset));
        measurement.frameIntervalMilliseconds = std::max(
            measurement.frameIntervalMilliseconds, (pictures[i].seconds - pictures[i - 1].seconds) * 1000);
    }
    measurement.pairs = int(offsets.size());
    if (!offsets.empty()) {
        double sum = 0;
        for (const double offset : offsets)
            sum += offset;
        measurement.meanMilliseconds = sum / double(offsets.size());
        std::sort(offsets.begin(), offsets.end());
        const std::size_t middle = offsets.size() / 2;
        measurement.medianMilliseconds =
            offsets.size() % 2 == 1 ? offsets[middle] : (offsets[middle - 1] + offsets[middle]) / 2;
    }
    return measurement;
}

} // namespace tessary::test
