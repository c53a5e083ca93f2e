/*
 * Summarises an MP4 file: its duration, number of audio tracks, first video track's size and
 * orientation, and a small upright picture of the first frame. read() opens the file and drives
 * the helpers in a fixed order, as they share one format context and its read position. firstFrame
 * decodes from the start, then mediaEnd seeks towards the end and checks the stated duration
 * against the packets. A file that cannot be opened, or a step that fails, leaves its part of the
 * summary at the default.
 */
#include "platform/ffmpeg/FfmpegMovieReader.h"

#include "platform/ffmpeg/FfmpegDisplayMatrix.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegPicture.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace tessary {
namespace {

// The FFmpeg calls want the address of a pointer so they can null it; here they null the
// parameter, which is a copy.
struct FormatClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using FormatPointer = std::unique_ptr<AVFormatContext, FormatClose>;
using CodecPointer = std::unique_ptr<AVCodecContext, CodecFree>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFree>;
using FramePointer = std::unique_ptr<AVFrame, FrameFree>;

double seconds(int64_t value, AVRational base)
{
    return value == AV_NOPTS_VALUE ? std::nan("") : double(value) * av_q2d(base);
}

// Prefers the container's length, in microseconds, and falls back to the longest track. The result
// is NaN when no track states a length either.
double movieDuration(const AVFormatContext& format)
{
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        return seconds(format.duration, AVRational{1, AV_TIME_BASE});
    double longest = std::nan("");
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const double length = seconds(format.streams[i]->duration, format.streams[i]->time_base);
        // Written as a negation because comparisons with NaN are false: the first finite length
        // replaces the initial NaN. Lengths of 4.0 and then 3.5 give 4.0.
        if (std::isfinite(length) && !(length <= longest))
            longest = length;
    }
    return longest;
}

// Where the tracks' media ends, in seconds from the movie's start: the latest end of a packet from the last
// key frame on (from here on, when the index cannot say where that is). A header may state any length; this
// is what the file holds. NaN when no packet has a time.
double mediaEnd(AVFormatContext& format)
{
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        AVStream* stream = format.streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        const bool media =
            (type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) ||
            type == AVMEDIA_TYPE_AUDIO;
        // Set for all streams, which also turns the audio tracks back on after read() has
        // discarded them.
        stream->discard = media ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    av_seek_frame(&format, -1, std::numeric_limits<int64_t>::max(), AVSEEK_FLAG_BACKWARD);
    PacketPointer packet(av_packet_alloc());
    if (!packet)
        return std::nan("");
    int64_t end = AV_NOPTS_VALUE;
    while (av_read_frame(&format, packet.get()) >= 0) {
        const AVStream* stream = format.streams[packet->stream_index];
        const int64_t at = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t length = std::max<int64_t>(packet->duration, 0);
        // Guards the sum below against overflow, as timestamps and durations come from the file.
        if (at != AV_NOPTS_VALUE && at <= std::numeric_limits<int64_t>::max() - length) {
            const int64_t until = av_rescale_q(at + length, stream->time_base, AV_TIME_BASE_Q);
            if (end == AV_NOPTS_VALUE || until > end)
                end = until;
        }
        av_packet_unref(packet.get());
    }
    if (end == AV_NOPTS_VALUE)
        return std::nan("");
    // Packet times count from the file's own origin: an end of 10,500,000 with a start of 500,000
    // gives 10.0 seconds.
    const int64_t start = format.start_time == AV_NOPTS_VALUE ? 0 : format.start_time;
    return double(end - start) / AV_TIME_BASE;
}

// The first whole frame of the stream in presentation order, or nullptr.
FramePointer firstFrame(AVFormatContext& format, int streamIndex)
{
    const AVCodecParameters* parameters = format.streams[streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        return nullptr;
    CodecPointer decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        return nullptr;
    decoder->thread_count = 1;
    // A damaged frame is no proof that the movie plays.
    decoder->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;

    PacketPointer packet(av_packet_alloc());
    FramePointer frame(av_frame_alloc());
    if (!packet || !frame)
        return nullptr;
    // Takes frames from the decoder until one is whole and leaves it in `frame`. False means the
    // decoder needs more input or has ended.
    const auto received = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            if (frame->decode_error_flags == 0 && !(frame->flags & AV_FRAME_FLAG_CORRUPT) &&
                frame->width > 0 && frame->height > 0)
                return true;
            av_frame_unref(frame.get());
        }
        return false;
    };
    while (av_read_frame(&format, packet.get()) >= 0) {
        const bool ours = packet->stream_index == streamIndex;
        const int sent = ours ? avcodec_send_packet(decoder.get(), packet.get()) : 0;
        av_packet_unref(packet.get());
        if (sent < 0 && sent != AVERROR(EAGAIN))
            return nullptr;
        if (ours && received())
            return frame;
    }
    // A null packet makes the decoder give out frames it holds back for reordering. A very short
    // movie may yield its first frame only here.
    avcodec_send_packet(decoder.get(), nullptr);
    return received() ? std::move(frame) : nullptr;
}

// The frame turned upright and fitted into the limit.
QImage uprightImage(const AVFrame& frame, const QTransform& transform, QSize limit)
{
    // The limit applies to the turned picture. A 1920x1080 frame turned by 90 degrees is 1080x1920
    // upright; a 400x400 limit gives a scale of 400/1920, so the frame is scaled to 400x225 and
    // then turned to 225x400. The 1.0 below keeps small frames from being enlarged.
    const QRectF upright = transform.mapRect(QRectF(0, 0, frame.width, frame.height));
    if (!(upright.width() >= 1 && upright.height() >= 1))
        return {};
    const double scale = std::min({1.0, limit.width() / upright.width(), limit.height() / upright.height()});
    const int width = std::max(1, int(std::lround(frame.width * scale)));
    const int height = std::max(1, int(std::lround(frame.height * scale)));

    QImage image(width, height, QImage::Format_RGB888);
    if (image.isNull() || !scaleFrameInto(frame, image))
        return {};
    if (!transform.isIdentity())
        image = image.transformed(transform, Qt::SmoothTransformation);
    // Rounding and turning may leave the image slightly over the limit.
    if (image.width() > limit.width() || image.height() > limit.height())
        image = image.scaled(limit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace

MovieSummary FfmpegMovieReader::read(const QString& path, QSize frameLimit) const
{
    silenceFfmpegLog();
    MovieSummary summary;
    AVFormatContext* opened = nullptr;
    const QByteArray encoded = QFile::encodeName(path);
    if (avformat_open_input(&opened, encoded.constData(), av_find_input_format("mp4"), nullptr) < 0)
        return summary;
    FormatPointer format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return summary;
    summary.duration = movieDuration(*format);

    int videoIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* stream = format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_AUDIO)
            ++summary.audioTracks;
        if (type == AVMEDIA_TYPE_VIDEO && videoIndex < 0 &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            // Taken before the transform is known to be usable: if it is not, no later video track
            // is tried, and read() returns with the duration and the audio count.
            videoIndex = int(i);
            if (const std::optional<QTransform> transform = streamDisplayTransform(*stream)) {
                summary.video = MovieSummary::VideoTrack{
                    .naturalSize = QSizeF(stream->codecpar->width, stream->codecpar->height),
                    .transform = *transform,
                };
            }
        }
    }
    if (!summary.video)
        return summary;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != videoIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }
    // Has to come before mediaEnd, which moves the read position away from the start.
    if (const FramePointer frame = firstFrame(*format, videoIndex)) {
        summary.playable = true;
        summary.firstFrame = uprightImage(*frame, summary.video->transform, frameLimit);
    }
    // The stated length holds only as far as the media goes.
    const double held = mediaEnd(*format);
    // Also true when the duration is NaN, so the measured end fills in a missing one. A stated 60
    // s with 12.5 s of media becomes 12.5; a stated 10 s stays.
    if (std::isfinite(held) && !(summary.duration <= held))
        summary.duration = held;
    return summary;
}

} // namespace tessary
