#pragma once

#include "platform/MovieEncoder.h"
#include "platform/ffmpeg/FfmpegPicture.h"

#include <mutex>
#include <vector>

struct AVBufferPool;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace tessary {

// The movie encoder over libavformat and libavcodec: libx264 at a real-time preset without look-ahead and
// with a key frame every second, the native AAC encoder, and the MPEG-4 muxer writing a fragment at every key
// frame.
class FfmpegMovieEncoder final : public MovieEncoder {
public:
    explicit FfmpegMovieEncoder(const MovieEncoderSettings& settings);
    ~FfmpegMovieEncoder() override;
    FfmpegMovieEncoder(const FfmpegMovieEncoder&) = delete;
    FfmpegMovieEncoder& operator=(const FfmpegMovieEncoder&) = delete;

    std::unique_ptr<ConvertedFrame> convertVideo(const QImage& frame) override;
    void appendVideo(std::unique_ptr<ConvertedFrame> frame, std::chrono::nanoseconds time) override;
    void repeatLastFrame(std::chrono::nanoseconds time) override;
    void appendAudio(int track, std::span<const float> samples, qint64 firstSample) override;
    void finish(std::chrono::nanoseconds end) override;
    void cancel() override;

private:
    struct AudioTrack {
        AVStream* stream = nullptr;
        AVCodecContext* codec = nullptr;
        // Samples not yet encoded, interleaved; the first of them is sample `next`.
        std::vector<float> pending;
        qint64 next = -1;
        // The encoder's priming: its packets start this many samples before their input, and a decoder
        // plays them first. The track's input is moved as far ahead so that its sound keeps its time.
        qint64 delay = 0;
        qint64 toSkip = 0;
    };

    void close();
    void encodeAudioFrames(AudioTrack& track, qint64 limit, bool padLast);
    void sendVideoFrame(AVFrame* frame, int64_t pts);
    void drainVideo(bool flushing, std::chrono::nanoseconds end);
    void drainAudio(AudioTrack& track);
    void writeVideoPacket(AVPacket* packet);
    void write(AVPacket* packet);

    MovieEncoderSettings m_settings;
    AVFormatContext* m_format = nullptr;
    AVStream* m_videoStream = nullptr;
    AVCodecContext* m_video = nullptr;
    // The last frame given, shown again at the end.
    AVFrame* m_lastFrame = nullptr;
    AVPacket* m_packet = nullptr;
    // The last video packet, held back until the next one says how long it lasts.
    AVPacket* m_heldVideo = nullptr;
    // Conversion, on the thread that gives the frames.
    std::mutex m_convertMutex;
    SwsContext* m_scaler = nullptr;
    QSize m_scaledFrom;
    // The picture being converted, copied into memory the scaler may read past; kept for the next one.
    PictureFramePointer m_scalerInput;
    // Memory for converted frames, reused once the encoder is done with them.
    AVBufferPool* m_pictures = nullptr;
    int m_pictureBytes = 0;
    std::vector<AudioTrack> m_audio;
    qint64 m_lastVideoPts = -1;
    qint64 m_lastKeyPts = -1;
    bool m_open = false;
};

} // namespace tessary
