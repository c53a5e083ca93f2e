/*
 * Writes small MP4 movies with FFmpeg's libraries to a given specification, and reads or cuts the
 * files' top-level structure. A movie takes shape in a fixed order: encoders and their streams,
 * then the file and its header, then sound and pictures interleaved by time, then a flush of each
 * encoder, and the trailer last. The picture is a flat field with a coloured top left quarter, and
 * the sound is a 440 Hz tone or silence, so a test can tell from decoded content which moment it
 * sees. Failures throw std::runtime_error.
 */
#include "support/MovieFixtures.h"

#include <QFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tessary::test::movies {
namespace {

// FFmpeg's calls report errors as negative numbers; zero and above pass.
void check(int result, const char* what)
{
    if (result < 0)
        throw std::runtime_error(std::string("movie fixture: ") + what + " failed (" +
                                 std::to_string(result) + ")");
}

// Owns the container and its open file, also when a step throws. The file was opened separately
// from the container, so it is closed separately, and first, while the container still holds the
// pointer to it.
struct Output {
    AVFormatContext* format = nullptr;
    ~Output()
    {
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }
};

// Owns the codec context only; the stream belongs to the container it was added to.
struct Encoder {
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    ~Encoder() { avcodec_free_context(&context); }
};

// Gives the encoder one frame and writes out every packet it has ready, which may be none or
// several. A null frame tells the encoder that no more will come, so it releases what it held
// back; after that it takes no further frames.
void drain(Encoder& encoder, AVFormatContext* format, const AVFrame* frame)
{
    check(avcodec_send_frame(encoder.context, frame), "sending a frame");
    AVPacket* packet = av_packet_alloc();
    for (;;) {
        const int received = avcodec_receive_packet(encoder.context, packet);
        // EAGAIN means the encoder wants another frame first, EOF that a flush is complete.
        // Neither is an error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
            break;
        check(received, "encoding");
        // Encoder and stream may count time in different units, as the muxer can change the
        // stream's when it writes the header. Frame 1 in units of 1/25 s becomes 512 in units of
        // 1/12800 s.
        av_packet_rescale_ts(packet, encoder.context->time_base, encoder.stream->time_base);
        packet->stream_index = encoder.stream->index;
        const int written = av_interleaved_write_frame(format, packet);
        if (written < 0) {
            // Freed first, because the check below throws.
            av_packet_free(&packet);
            check(written, "writing a packet");
        }
    }
    av_packet_free(&packet);
}

// BT.601 studio-range YCbCr of an RGB colour.
std::array<uint8_t, 3> ycbcr(const QColor& c)
{
    const double r = c.redF(), g = c.greenF(), b = c.blueF();
    // White gives 235, 128, 128 and pure red 81, 90, 240. Black has a luma of 16, not 0.
    return {uint8_t(std::lround(16 + 65.481 * r + 128.553 * g + 24.966 * b)),
            uint8_t(std::lround(128 - 37.797 * r - 74.203 * g + 112.0 * b)),
            uint8_t(std::lround(128 + 112.0 * r - 93.786 * g - 18.214 * b))};
}

bool oddSize(const MovieSpec& spec)
{
    return spec.size.width() % 2 != 0 || spec.size.height() % 2 != 0;
}

bool within(const QList<std::pair<double, double>>& spans, double time)
{
    // A span includes its start and excludes its end: {1, 2} holds 1.0 but not 2.0, so adjoining
    // spans never overlap. An empty list holds no time.
    return std::any_of(spans.begin(), spans.end(),
                       [&](const auto& span) { return time >= span.first && time < span.second; });
}

void paintFrame(AVFrame* frame, bool marked)
{
    // The encoder may still hold a reference to this picture's buffers from an earlier frame. This
    // gives the frame buffers of its own in that case, so that painting does not alter a picture
    // already sent.
    check(av_frame_make_writable(frame), "making a frame writable");
    const auto corner = ycbcr(kCornerColor);
    const auto field = ycbcr(marked ? kMarkedFieldColor : kFieldColor);
    for (int y = 0; y < frame->height; ++y) {
        for (int x = 0; x < frame->width; ++x) {
            // The halves round down: in a picture 5 pixels wide the corner covers columns 0 and 1.
            const bool inCorner = x < frame->width / 2 && y < frame->height / 2;
            frame->data[0][y * frame->linesize[0] + x] = (inCorner ? corner : field)[0];
            // In 4:2:0 one chroma sample serves a block of 2 by 2 pixels, and the block's top left
            // pixel sets it: pixel (6, 4) writes chroma sample (3, 2), while (7, 4) writes none.
            // In 4:4:4 the shift is 0 and every pixel writes its own.
            const int shift = frame->format == AV_PIX_FMT_YUV444P ? 0 : 1;
            if (x % (1 << shift) == 0 && y % (1 << shift) == 0) {
                frame->data[1][(y >> shift) * frame->linesize[1] + (x >> shift)] =
                    (inCorner ? corner : field)[1];
                frame->data[2][(y >> shift) * frame->linesize[2] + (x >> shift)] =
                    (inCorner ? corner : field)[2];
            }
        }
    }
}

} // namespace

void writeMovie(const QString& path, const MovieSpec& spec)
{
    // This setting holds for the whole process, not just for this movie.
    av_log_set_level(AV_LOG_QUIET);
    Output output;
    const QByteArray encodedPath = QFile::encodeName(path);
    // The format is named outright, so the path's extension does not matter.
    check(avformat_alloc_output_context2(&output.format, nullptr, "mp4", encodedPath.constData()),
          "making the file");

    // Its context stays null for a movie without video, which is what the later steps test for. It
    // is declared after the output, so it is destroyed before it.
    Encoder video;
    if (spec.video) {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec)
            throw std::runtime_error("movie fixture: no H.264 encoder");
        video.context = avcodec_alloc_context3(codec);
        video.context->width = spec.size.width();
        video.context->height = spec.size.height();
        video.context->time_base = AVRational{1, spec.framesPerSecond};
        video.context->framerate = AVRational{spec.framesPerSecond, 1};
        // H.264 in 4:2:0 needs even sizes; an odd-sized movie keeps its chroma at full size.
        video.context->pix_fmt = oddSize(spec) ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
        video.context->gop_size = spec.keyframeInterval;
        // Without B-frames, packets leave the encoder in the order in which they are shown.
        video.context->max_b_frames = 0;
        video.context->thread_count = 1;
        // MP4 keeps the codec's parameters in the file's header, so the encoder must supply them
        // apart from the packets. The flag has to be set before the encoder is opened.
        video.context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(video.context->priv_data, "preset", "ultrafast", 0);
        check(avcodec_open2(video.context, codec, nullptr), "opening the video encoder");
        video.stream = avformat_new_stream(output.format, nullptr);
        video.stream->time_base = video.context->time_base;
        check(avcodec_parameters_from_context(video.stream->codecpar, video.context), "describing the video");
        if (spec.transform) {
            const QTransform& t = *spec.transform;
            // The matrix holds fixed-point numbers: 65536 stands for 1.0 in the first two columns,
            // and 1 << 30 for 1.0 in the last. A QTransform rotated by 90 degrees has m12 = 1 and
            // m21 = -1, which gives the rows 0, 65536, 0 and -65536, 0, 0. The translation is left
            // at zero.
            const int32_t matrix[9] = {int32_t(std::lround(t.m11() * 65536)),
                                       int32_t(std::lround(t.m12() * 65536)),
                                       0,
                                       int32_t(std::lround(t.m21() * 65536)),
                                       int32_t(std::lround(t.m22() * 65536)),
                                       0,
                                       0,
                                       0,
                                       1 << 30};
            // The stream owns this memory. It must be filled before the header is written, since
            // the matrix is stored there.
            uint8_t* side = av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, sizeof matrix);
            if (!side)
                throw std::runtime_error("movie fixture: no display matrix");
            std::memcpy(side, matrix, sizeof matrix);
        }
    }

    std::vector<std::unique_ptr<Encoder>> audio;
    for (int i = 0; i < spec.audioTracks; ++i) {
        auto track = std::make_unique<Encoder>();
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        track->context = avcodec_alloc_context3(codec);
        track->context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        track->context->sample_rate = 48000;
        av_channel_layout_default(&track->context->ch_layout, 1);
        track->context->bit_rate = 64000;
        track->context->time_base = AVRational{1, 48000};
        track->context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(track->context, codec, nullptr), "opening the audio encoder");
        track->stream = avformat_new_stream(output.format, nullptr);
        track->stream->time_base = track->context->time_base;
        check(avcodec_parameters_from_context(track->stream->codecpar, track->context),
              "describing the audio");
        // Held by pointer, so a growing list moves only the pointers and each codec context keeps
        // one owner.
        audio.push_back(std::move(track));
    }

    check(avio_open(&output.format->pb, encodedPath.constData(), AVIO_FLAG_WRITE), "opening the file");
    AVDictionary* options = nullptr;
    // The movie header at the start then describes no samples, and a new fragment, with its own
    // index, begins at each video keyframe.
    if (spec.fragmented)
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    const int header = avformat_write_header(output.format, &options);
    // Freed before the result is checked, so a failed header does not leave the options behind.
    av_dict_free(&options);
    check(header, "writing the header");

    AVFrame* picture = av_frame_alloc();
    AVFrame* sound = av_frame_alloc();
    // Rounded to the nearest whole frame: half a second at 25 frames per second is 12.5, which
    // makes 13.
    const int frames = int(std::lround(spec.seconds * spec.framesPerSecond));
    const int64_t samples = std::llround(spec.audioSeconds.value_or(spec.seconds) * 48000);
    if (video.context) {
        picture->format = video.context->pix_fmt;
        picture->width = spec.size.width();
        picture->height = spec.size.height();
        // The buffer's layout follows from the format and size, so those are set first.
        check(av_frame_get_buffer(picture, 0), "making a picture");
        // Every frame shows the same picture, painted again only where the marking changes.
        paintFrame(picture, false);
    }
    bool paintedMarked = false;
    int64_t samplePosition = 0;
    // One round more than there are frames: the last one adds no picture, only the sound still due
    // after the last frame began.
    for (int i = 0; i <= frames; ++i) {
        const double until = std::min(double(i) / spec.framesPerSecond, spec.seconds);
        // Sound is written up to the moment of the coming picture, in whole encoder frames. At 25
        // frames per second, picture 1 comes at 0.04 s, or sample 1920; with 1024 samples to an
        // encoder frame, two are written and the position stands at 2048.
        while (!audio.empty() && samplePosition < std::llround(until * 48000) && samplePosition < samples) {
            for (auto& track : audio) {
                // Each round gets a new buffer, as the encoder may still refer to the last one.
                av_frame_unref(sound);
                sound->format = AV_SAMPLE_FMT_FLTP;
                sound->nb_samples = track->context->frame_size;
                sound->sample_rate = 48000;
                check(av_channel_layout_copy(&sound->ch_layout, &track->context->ch_layout),
                      "copying a layout");
                check(av_frame_get_buffer(sound, 0), "making a sound");
                auto* samplesOut = reinterpret_cast<float*>(sound->data[0]);
                for (int s = 0; s < sound->nb_samples; ++s) {
                    // Time is counted from the movie's start, not the buffer's, so the sine runs
                    // on smoothly from one buffer to the next.
                    const double t = double(samplePosition + s) / 48000;
                    // No spans at all means a tone throughout, unlike greenSpans, where an empty
                    // list marks nothing.
                    const bool tone = spec.toneSpans.isEmpty() || within(spec.toneSpans, t);
                    samplesOut[s] = tone ? 0.2f * float(std::sin(2 * std::numbers::pi * 440 * t)) : 0.0f;
                }
                sound->pts = samplePosition;
                drain(*track, output.format, sound);
            }
            // All tracks share one position. They are set up alike, so the first one's frame size
            // stands for the rest.
            samplePosition += audio.front()->context->frame_size;
        }
        if (video.context && i < frames) {
            const bool marked = within(spec.greenSpans, double(i) / spec.framesPerSecond);
            if (marked != paintedMarked) {
                paintFrame(picture, marked);
                paintedMarked = marked;
            }
            // The encoder's time unit is one frame, so the frame's index is its timestamp.
            picture->pts = i;
            drain(video, output.format, picture);
        }
    }
    // The encoders are flushed before the trailer is written, because their last packets must be
    // in the file when its index is completed.
    if (video.context)
        drain(video, output.format, nullptr);
    for (auto& track : audio)
        drain(*track, output.format, nullptr);
    av_frame_free(&picture);
    av_frame_free(&sound);
    check(av_write_trailer(output.format), "writing the trailer");
}

// Walks the file from box to box by their sizes without looking inside any. Each starts with a
// four-byte big-endian size, which counts the header too, and a four-byte type: 00 00 00 18
// followed by "ftyp" is a box of 24 bytes, with the next at offset 24. A box cut short by the end
// of the file is still listed, with the size it declares.
QList<Box> topLevelBoxes(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("movie fixture: cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    QList<Box> boxes;
    for (qint64 offset = 0; offset + 8 <= bytes.size();) {
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData() + offset);
        qint64 size = (qint64(p[0]) << 24) | (qint64(p[1]) << 16) | (qint64(p[2]) << 8) | qint64(p[3]);
        // A size of 1 means that the real one follows the type, as eight bytes.
        if (size == 1 && offset + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | p[i];
        }
        // A size of 0 means that the box runs to the end of the file.
        if (size == 0)
            size = bytes.size() - offset;
        // No box is smaller than its own header. Stopping here also keeps a bad size from holding
        // the walk in place or sending it backwards.
        if (size < 8)
            break;
        boxes.append(Box{bytes.mid(offset + 4, 4), offset, size});
        offset += size;
    }
    return boxes;
}

// Finds the first box of the type at the top level; one nested in another box does not count, and
// the call throws.
qint64 boxOffset(const QString& path, const QByteArray& type)
{
    for (const Box& box : topLevelBoxes(path)) {
        if (box.type == type)
            return box.offset;
    }
    throw std::runtime_error("movie fixture: no " + type.toStdString() + " box");
}

// A size beyond the file's end would lengthen the file instead of cutting it.
void truncateFile(const QString& path, qint64 size)
{
    if (!QFile::resize(path, size))
        throw std::runtime_error("movie fixture: cannot cut " + path.toStdString());
}

} // namespace tessary::test::movies
