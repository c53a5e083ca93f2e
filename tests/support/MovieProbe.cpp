/*
 * Measures a movie by decoding it from start to end: its length and frame count, the level of its
 * sound per time window, or the colour at one point of its pictures. The functions each open their
 * own Input, pick a stream, call openDecoder and then hand decode a callback that gathers the
 * result. That order matters, because decode uses the decoder that openDecoder made. An Input is
 * good for one pass, since decode reads the file to its end.
 */
#include "support/MovieProbe.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace tessary::test::movies {
namespace {

// Owns the FFmpeg objects of one pass. Once it is constructed, an exception thrown from a decode
// callback still releases them through the destructor.
struct Input {
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();

    explicit Input(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        if (avformat_open_input(&format, name.constData(), nullptr, nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            throw std::runtime_error("movie probe: cannot open " + path.toStdString());
    }
    ~Input()
    {
        // The decoder is still null when openDecoder was not reached, which avcodec_free_context
        // accepts.
        avcodec_free_context(&decoder);
        avformat_close_input(&format);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }

    // The index of the n-th stream of that type.
    int stream(AVMediaType type, int n = 0) const
    {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            // n-- runs only for streams of the wanted type. With video, audio, audio and n = 1,
            // the first audio stream lowers n to 0 and the second one matches.
            if (format->streams[i]->codecpar->codec_type == type && n-- == 0)
                return int(i);
        }
        throw std::runtime_error("movie probe: no such stream");
    }

    void openDecoder(int index)
    {
        const AVCodecParameters* parameters = format->streams[index]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        decoder = avcodec_alloc_context3(codec);
        // The parameters carry the codec's setup data from the file's header, so they must be in
        // the context before it is opened.
        if (avcodec_parameters_to_context(decoder, parameters) < 0 ||
            avcodec_open2(decoder, codec, nullptr) < 0)
            throw std::runtime_error("movie probe: no decoder");
    }

    // Calls each(frame) for every decoded frame of the stream.
    template <class Each> void decode(int index, Each each)
    {
        const auto drain = [&] {
            while (avcodec_receive_frame(decoder, frame) == 0) {
                each(*frame);
                av_frame_unref(frame);
            }
        };
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == index) {
                // One packet can give no frame or several, so the decoder is emptied after each
                // packet; left full, it would refuse further input.
                avcodec_send_packet(decoder, packet);
                drain();
            }
            av_packet_unref(packet);
        }
        // A null packet starts the flush, which brings out the frames the decoder held back for
        // reordering. Without it the last frames would be missing from counts and samples.
        avcodec_send_packet(decoder, nullptr);
        drain();
    }
};

} // namespace

ProbedMovie probe(const QString& path)
{
    Input input(path);
    ProbedMovie movie;
    // The container's duration is in microseconds (AV_TIME_BASE per second), so 1500000 becomes
    // 1.5.
    movie.duration = double(input.format->duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        if (input.format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++movie.audioTracks;
    }
    // Throws for a movie that has sound only.
    const int video = input.stream(AVMEDIA_TYPE_VIDEO);
    const AVStream* stream = input.format->streams[video];
    movie.videoSize = QSize(stream->codecpar->width, stream->codecpar->height);
    movie.frameRate = av_q2d(stream->avg_frame_rate);
    input.openDecoder(video);
    input.decode(video, [&](const AVFrame&) { ++movie.videoFrames; });
    return movie;
}

QList<double> audioLevels(const QString& path, int track, double window)
{
    Input input(path);
    const int index = input.stream(AVMEDIA_TYPE_AUDIO, track);
    input.openDecoder(index);
    const AVRational base = input.format->streams[index]->time_base;
    std::vector<double> sums;
    std::vector<qint64> counts;
    input.decode(index, [&](const AVFrame& frame) {
        if (frame.format != AV_SAMPLE_FMT_FLTP)
            throw std::runtime_error("movie probe: unexpected sample format");
        const double start =
            frame.best_effort_timestamp == AV_NOPTS_VALUE ? 0 : frame.best_effort_timestamp * av_q2d(base);
        for (int s = 0; s < frame.nb_samples; ++s) {
            const double time = start + double(s) / frame.sample_rate;
            // Encoder priming can put the first samples before zero. Skipping them also keeps the
            // conversion to size_t below valid.
            if (time < 0)
                continue;
            // With a window of 0.1, a sample at 0.25 s falls in bucket 2.
            const auto bucket = size_t(time / window);
            if (bucket >= sums.size()) {
                sums.resize(bucket + 1, 0);
                counts.resize(bucket + 1, 0);
            }
            // Planar float keeps each channel in its own plane, so this reads the first channel
            // alone.
            const float value = reinterpret_cast<const float*>(frame.extended_data[0])[s];
            sums[bucket] += double(value) * value;
            ++counts[bucket];
        }
    });
    QList<double> levels;
    // Each window is divided by its own sample count, so a partly filled last window is not
    // lowered; a window without samples gives 0. A full-scale sine gives about 0.707.
    for (size_t i = 0; i < sums.size(); ++i)
        levels.append(counts[i] ? std::sqrt(sums[i] / double(counts[i])) : 0);
    return levels;
}

QList<FrameSample> frameSamples(const QString& path, QPointF relativePoint)
{
    Input input(path);
    const int index = input.stream(AVMEDIA_TYPE_VIDEO);
    input.openDecoder(index);
    const AVRational base = input.format->streams[index]->time_base;
    QList<FrameSample> samples;
    input.decode(index, [&](const AVFrame& frame) {
        if (frame.format != AV_PIX_FMT_YUV420P)
            throw std::runtime_error("movie probe: unexpected pixel format");
        // The clamp keeps a fraction of 1.0 inside the picture: 1.0 * 320 is 320, which becomes
        // column 319.
        const int x = std::clamp(int(relativePoint.x() * frame.width), 0, frame.width - 1);
        const int y = std::clamp(int(relativePoint.y() * frame.height), 0, frame.height - 1);
        const double luma = frame.data[0][y * frame.linesize[0] + x] - 16.0;
        // 4:2:0 chroma planes have half the width and height, so the pixel at 101, 51 takes its
        // chroma from 50, 25.
        const double cb = frame.data[1][(y / 2) * frame.linesize[1] + x / 2] - 128.0;
        const double cr = frame.data[2][(y / 2) * frame.linesize[2] + x / 2] - 128.0;
        const auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
        // BT.601 conversion from limited range, where luma runs from 16 to 235: white gives 1.164
        // * 219, which rounds to 255.
        samples.append(FrameSample{
            frame.best_effort_timestamp * av_q2d(base),
            QColor(channel(1.164 * luma + 1.596 * cr), channel(1.164 * luma - 0.392 * cb - 0.813 * cr),
                   channel(1.164 * luma + 2.017 * cb)),
        });
    });
    return samples;
}

} // namespace tessary::test::movies
