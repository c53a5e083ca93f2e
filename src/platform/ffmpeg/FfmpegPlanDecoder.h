#pragma once

#include "platform/MovieEditor.h"

#include <QString>
#include <deque>
#include <memory>
#include <stop_token>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

struct AVCodecContext;
struct AVFilterContext;
struct AVFilterGraph;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct SwrContext;

namespace tessary::movieedit {

struct FrameFree {
    void operator()(AVFrame* frame) const;
};
using FramePointer = std::unique_ptr<AVFrame, FrameFree>;

inline constexpr AVRational kTickBase{1, int(kMovieTimescale)};

// Throws MovieEditFailure naming the step and, for a library error code, the library's text.
[[noreturn]] void fail(const char* what, int code = 0);
// An interrupt callback of the libraries over a std::stop_token.
int interrupted(void* opaque);

// A source movie's display transform, read from its first video track's matrix. Throws MovieEditFailure
// when it is not a quarter turn or a flip.
QTransform displayTransform(const AVFormatContext& format, int stream);

// What a plan's consumer wants its pictures and sound as.
struct PlanOutput {
    AVPixelFormat pixelFormat = AV_PIX_FMT_YUV420P;
    int sampleRate = 48000;
    // Channels of every output audio track; 0 keeps each source track's own.
    int channels = 0;
};

// Decodes a source once, front to back, and lays what a plan keeps on the output timeline: pictures
// turned upright, cropped and resampled to the plan's frame rate; every audio track's samples (planar
// float) at their output place, silence where the source has none. A stop request makes reads fail and
// ends the work with CancelledError.
class PlanDecoder {
public:
    PlanDecoder(const QString& source, const MovieEditPlan& plan, PlanOutput output, std::stop_token stop);
    ~PlanDecoder();
    PlanDecoder(const PlanDecoder&) = delete;
    PlanDecoder& operator=(const PlanDecoder&) = delete;

    // The next output picture, or nullptr at the end; decodes as far as needed.
    FramePointer nextPicture();
    // The time base of output pictures.
    AVRational pictureTimeBase() const;
    AVRational pictureRate() const;

    int audioTracks() const { return int(m_audio.size()); }
    AVChannelLayout audioLayout(int track) const;
    int audioRate() const { return m_output.sampleRate; }
    // Output samples of the track held and not yet taken.
    qint64 heldSamples(int track) const;
    // Decodes until the track holds at least count samples or holds all it will ever hold.
    void fillAudio(int track, qint64 count);
    // Takes up to count held samples of the track, one vector per channel.
    std::vector<std::vector<float>> takeAudio(int track, qint64 count);
    // Every output sample of every track, silence included, once decoding is done.
    qint64 totalAudioSamples() const;
    bool finished() const { return m_sourceDone; }

private:
    struct AudioTrack;
    void openSource(const QString& source);
    void openVideo();
    void openAudio(int stream, const QList<MovieEditPlan::Placement>& placements);
    void buildFilters();
    void seekToFirstPlacement();
    // Reads and decodes one packet; false once the source is done (everything flushed).
    bool step();
    void decodeVideo(const AVPacket* packet);
    void placePicture(AVFrame* frame, qint64 from, qint64 to);
    void decodeAudio(AudioTrack& track, const AVPacket* packet);
    void placeSamples(AudioTrack& track, const AVFrame& converted, qint64 firstSample);
    void finishSource();
    bool allPlaced() const;

    MovieEditPlan m_plan;
    PlanOutput m_output;
    std::stop_token m_stop;
    AVFormatContext* m_format = nullptr;
    int m_videoStream = -1;
    AVCodecContext* m_videoDecoder = nullptr;
    AVFilterGraph* m_graph = nullptr;
    AVFilterContext* m_bufferSource = nullptr;
    AVFilterContext* m_bufferSink = nullptr;
    // The decoded picture waiting for the next one, which tells where it ends.
    FramePointer m_heldPicture;
    qint64 m_heldTime = 0;
    qint64 m_lastPictureLength = 0;
    qint64 m_lastPushed = -1;
    bool m_videoPlaced = false;
    bool m_filtersClosed = false;
    bool m_sinkDone = false;
    std::vector<std::unique_ptr<AudioTrack>> m_audio;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    bool m_sourceDone = false;
};

} // namespace tessary::movieedit
