/*
 * Reads a movie's tracks back so that tests can check them: packet counts and lengths without
 * decoding, sound and pictures through decodeTrack, and pitch from plain samples. The decoding
 * functions each open a TrackInput, find their stream with streamOf and pass decodeTrack a
 * callback that gathers the result and answers whether to go on. Samples from decodedSound or
 * timedSound can then go to toneAmplitude or dominantFrequency, which touch no file and need the
 * sample rate as well.
 */
#include "support/MovieTracks.h"

#include <QFile>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace tessary::test::movies {
namespace {

struct TrackInput {
    AVFormatContext* format = nullptr;
    explicit TrackInput(const QString& path)
    {
        const QByteArray name = QFile::encodeName(path);
        // Naming the demuxer turns off format guessing, so a file in an unrelated container is
        // refused even if FFmpeg could read it.
        if (avformat_open_input(&format, name.constData(), av_find_input_format("mp4"), nullptr) < 0 ||
            avformat_find_stream_info(format, nullptr) < 0)
            throw std::runtime_error("cannot read " + path.toStdString());
    }
    ~TrackInput() { avformat_close_input(&format); }
};

struct TrackDecoder {
    AVCodecContext* context = nullptr;
    // threads 0: as many as the decoder finds right.
    explicit TrackDecoder(const AVStream& stream, int threads = 1)
    {
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        context = avcodec_alloc_context3(codec);
        // The thread count has to be set before avcodec_open2, which creates the decoder's
        // threads. A null context is reported by the check that follows.
        if (context)
            context->thread_count = threads;
        if (!codec || !context || avcodec_parameters_to_context(context, stream.codecpar) < 0 ||
            avcodec_open2(context, codec, nullptr) < 0)
            throw std::runtime_error("cannot decode a track");
        // Gives the decoder the unit of the packet times, which it needs to correct a frame's time
        // when it drops priming samples from its start.
        context->pkt_timebase = stream.time_base;
    }
    ~TrackDecoder() { avcodec_free_context(&context); }
};

int streamOf(const AVFormatContext& format, AVMediaType type, int ordinal)
{
    int seen = 0;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        // seen grows only on streams of the wanted type, so ordinal 0 is the first of that type
        // wherever it stands in the file.
        if (format.streams[i]->codecpar->codec_type == type && seen++ == ordinal)
            return int(i);
    }
    throw std::runtime_error("the movie has no such track");
}

// Calls take(frame) for each decoded frame of the stream until it answers false.
template <class Take> void decodeTrack(AVFormatContext& format, int index, Take take, int threads = 1)
{
    TrackDecoder decoder(*format.streams[index], threads);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool going = true;
    // Hands over the frames that are ready, and stops when the decoder needs more input or take
    // answers false. The stream's time base goes along so that take can turn timestamps into
    // seconds.
    const auto receive = [&] {
        while (going && avcodec_receive_frame(decoder.context, frame) == 0) {
            going = take(*frame, format.streams[index]->time_base);
            av_frame_unref(frame);
        }
    };
    while (going && av_read_frame(&format, packet) >= 0) {
        // A packet the decoder refuses is passed over and reading goes on with the next one.
        if (packet->stream_index == index && avcodec_send_packet(decoder.context, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    // The flush brings out frames still held for reordering. It is skipped once take has answered
    // false, as no more frames are wanted.
    if (going) {
        avcodec_send_packet(decoder.context, nullptr);
        receive();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
}

} // namespace

std::vector<ProbedStream> probeStreams(const QString& path)
{
    TrackInput input(path);
    std::vector<ProbedStream> streams;
    // Earliest start and latest end of the packets, per stream and in that stream's own time base;
    // AV_NOPTS_VALUE means that no timed packet was seen yet.
    std::vector<int64_t> first(input.format->nb_streams, AV_NOPTS_VALUE);
    std::vector<int64_t> last(input.format->nb_streams, AV_NOPTS_VALUE);
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        const AVCodecParameters* p = input.format->streams[i]->codecpar;
        streams.push_back(ProbedStream{
            .kind = p->codec_type == AVMEDIA_TYPE_VIDEO   ? "video"
                    : p->codec_type == AVMEDIA_TYPE_AUDIO ? "audio"
                                                          : "other",
            .codec = avcodec_get_name(p->codec_id),
            .width = p->width,
            .height = p->height,
            .sampleRate = p->sample_rate,
            .channels = p->ch_layout.nb_channels,
        });
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input.format, packet) >= 0) {
        const auto i = std::size_t(packet->stream_index);
        ++streams[i].packets;
        if (packet->pts != AV_NOPTS_VALUE) {
            // Packets come in decoding order, so with B-frames the times can run 0, 3, 1, 2. Hence
            // the search for a minimum and a maximum instead of taking the first and last packet.
            if (first[i] == AV_NOPTS_VALUE || packet->pts < first[i])
                first[i] = packet->pts;
            const int64_t end = packet->pts + packet->duration;
            if (last[i] == AV_NOPTS_VALUE || end > last[i])
                last[i] = end;
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    for (unsigned i = 0; i < input.format->nb_streams; ++i) {
        // In the fallback, packets spanning 1024 to 49024 in a time base of 1/48000 give 1 second.
        // With neither a duration nor a timed packet, seconds stays 0.
        const AVStream* stream = input.format->streams[i];
        // The track's own length where the file gives it (a last packet's length is not always read back).
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
            streams[i].seconds = double(stream->duration) * av_q2d(stream->time_base);
        else if (first[i] != AV_NOPTS_VALUE)
            streams[i].seconds = double(last[i] - first[i]) * av_q2d(stream->time_base);
    }
    return streams;
}

std::vector<float> decodedSound(const QString& path, int audioTrack)
{
    TrackInput input(path);
    const int index = streamOf(*input.format, AVMEDIA_TYPE_AUDIO, audioTrack);
    std::vector<float> samples;
    decodeTrack(*input.format, index, [&](const AVFrame& frame, AVRational) {
        // Each channel is a separate plane of floats in this format, which the reads below rely
        // on; another format would be misread, so it throws.
        if (frame.format != AV_SAMPLE_FMT_FLTP)
            throw std::runtime_error("unexpected sample format");
        const int channels = frame.ch_layout.nb_channels;
        for (int i = 0; i < frame.nb_samples; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += reinterpret_cast<const float*>(frame.extended_data[c])[i];
            // Averaging keeps the result in the range of one channel, but opposite channels
            // cancel: 0.5 and -0.5 give 0.
            samples.push_back(sum / float(channels));
        }
        return true;
    });
    return samples;
}

TimedSound timedSound(const QString& path, int audioTrack)
{
    TrackInput input(path);
    const int index = streamOf(*input.format, AVMEDIA_TYPE_AUDIO, audioTrack);
    TimedSound sound;
    decodeTrack(*input.format, index, [&](const AVFrame& frame, AVRational base) {
        if (frame.format != AV_SAMPLE_FMT_FLTP)
            throw std::runtime_error("unexpected sample format");
        // A rate of 0 marks that no frame has arrived, so only the first one sets the rate and
        // start. Later samples are appended back to back: sample i lies at start + i / rate as
        // long as the track has no gaps.
        if (sound.rate == 0) {
            sound.rate = frame.sample_rate;
            sound.start = double(frame.best_effort_timestamp) * av_q2d(base);
        }
        const int channels = frame.ch_layout.nb_channels;
        for (int i = 0; i < frame.nb_samples; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c)
                sum += reinterpret_cast<const float*>(frame.extended_data[c])[i];
            sound.samples.push_back(sum / float(channels));
        }
        return true;
    });
    return sound;
}

std::vector<AreaBrightness> areaBrightness(const QString& path, QRect area)
{
    TrackInput input(path);
    const int index = streamOf(*input.format, AVMEDIA_TYPE_VIDEO, 0);
    std::vector<AreaBrightness> pictures;
    // The final argument of 0 lets the decoder choose its thread count. Frames still arrive in
    // display order.
    decodeTrack(
        *input.format, index,
        [&](const AVFrame& frame, AVRational base) {
            // Clipping to the picture keeps the reads inside the plane. An area wholly outside it
            // leaves an empty rectangle, so the loops do not run and the brightness is 0.
            const QRect inside = area & QRect(0, 0, frame.width, frame.height);
            double sum = 0;
            // QRect's bottom and right are inclusive (top 0 and height 10 give bottom 9), hence
            // the <= in both loops.
            for (int y = inside.top(); y <= inside.bottom(); ++y) {
                // Rows are linesize bytes apart, which can be more than the width because of
                // padding.
                const uint8_t* row = frame.data[0] + std::ptrdiff_t(y) * frame.linesize[0];
                for (int x = inside.left(); x <= inside.right(); ++x)
                    sum += row[x];
            }
            pictures.push_back(AreaBrightness{
                .seconds = double(frame.best_effort_timestamp) * av_q2d(base),
                .brightness = inside.isEmpty() ? 0 : sum / (double(inside.width()) * inside.height())});
            return true;
        },
        0);
    return pictures;
}

int distinctPictures(const QString& path)
{
    TrackInput input(path);
    const int index = streamOf(*input.format, AVMEDIA_TYPE_VIDEO, 0);
    std::vector<uint8_t> previous, current;
    int distinct = 0;
    decodeTrack(
        *input.format, index,
        [&](const AVFrame& frame, AVRational) {
            // A grid of the luma plane; an encoder's small touches on a repeated picture stay under the bar.
            current.clear();
            // Every eighth pixel both ways: a 320 by 240 picture gives 40 * 30 = 1200 values.
            for (int y = 0; y < frame.height; y += 8)
                for (int x = 0; x < frame.width; x += 8)
                    current.push_back(frame.data[0][std::ptrdiff_t(y) * frame.linesize[0] + x]);
            // Grids of different size count as wholly different. That is how the first picture
            // gets counted, as previous is still empty then.
            double difference = previous.size() == current.size() ? 0 : 255;
            if (previous.size() == current.size()) {
                for (std::size_t i = 0; i < current.size(); ++i)
                    difference += std::abs(int(current[i]) - int(previous[i]));
                difference /= double(current.size());
            }
            // The mean change per grid point must exceed one luma level. Of 1200 points, 30
            // changing by 40 give exactly 1.0 and do not count, while 31 do.
            if (difference > 1.0)
                ++distinct;
            // Each picture is compared with its direct predecessor, counted or not, so a slow fade
            // whose steps stay under the bar adds nothing.
            std::swap(previous, current);
            return true;
        },
        0);
    return distinct;
}

QImage decodedFrame(const QString& path, double seconds)
{
    TrackInput input(path);
    const int index = streamOf(*input.format, AVMEDIA_TYPE_VIDEO, 0);
    QImage image;
    decodeTrack(*input.format, index, [&](const AVFrame& frame, AVRational base) {
        const double at = double(frame.best_effort_timestamp) * av_q2d(base);
        // Each frame replaces the image until one lies past seconds, so the result is the last
        // picture at or before that time: at 10 frames per second, 0.17 gives the frame at 0.1.
        // The first frame is kept even if it is later, and a time past the end gives the last
        // frame. The small margin absorbs rounding of the timestamps.
        if (!image.isNull() && at > seconds + 1e-6)
            return false;
        // Source and target sizes are equal, so this only converts the pixel format.
        SwsContext* scaler =
            sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), frame.width, frame.height,
                           AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
        // On a little-endian machine Format_RGB32 lies in memory as blue, green, red and a filler
        // byte, which matches the scaler's BGRA output.
        image = QImage(frame.width, frame.height, QImage::Format_RGB32);
        uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
        int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
        sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
        sws_freeContext(scaler);
        return true;
    });
    return image;
}

double toneAmplitude(const std::vector<float>& samples, int rate, double frequency)
{
    if (samples.empty())
        return 0;
    // The filter's only frequency-dependent term; at a quarter of the sample rate it is 0.
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (const float sample : samples) {
        const double current = sample + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // The squared magnitude of the samples' Fourier sum at this frequency, obtained from the
    // filter's last two values alone.
    const double power =
        previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
    // A sine of amplitude 0.5 over N samples has a magnitude near 0.5 * N / 2, and the factor 2 /
    // N brings back 0.5. Rounding can leave power slightly below zero, which the max keeps out of
    // the root.
    return 2 * std::sqrt(std::max(0.0, power)) / double(samples.size());
}

double dominantFrequency(const std::vector<float>& samples, int rate)
{
    // Starting at -1 lets an amplitude of 0 win, so silent or empty samples give 50, the first
    // frequency tried.
    double best = 0, strongest = -1;
    // Makes 791 passes over the samples, so the time taken grows with their length. On a tie the
    // lower frequency stays.
    for (double frequency = 50; frequency <= 4000; frequency += 5) {
        const double amplitude = toneAmplitude(samples, rate, frequency);
        if (amplitude > strongest) {
            strongest = amplitude;
            best = frequency;
        }
    }
    return best;
}

} // namespace tessary::test::movies
