/*
 * Encodes captured pictures and interleaved float sound into a fragmented MP4 file through FFmpeg.
 * Pictures take two steps: convertVideo scales a QImage to YUV 4:2:0 in pooled memory, under its
 * own mutex so that it can run beside the encoding, and appendVideo hands the result to libx264.
 * Encoded video waits in a one-packet hold until its duration is known, sound waits in a buffer
 * per track until it fills a frame, and both leave through write(). Once finish() or cancel() has
 * run close(), further converting, appending or finishing throws.
 */
#include "platform/ffmpeg/FfmpegMovieEncoder.h"

#include "platform/common/Error.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegPicture.h"
#include "platform/ffmpeg/FfmpegText.h"
#include "platform/posix/FileSystem.h"

#include <QFile>
#include <algorithm>
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tessary {
namespace {

constexpr AVRational kVideoTimeBase{1, 90000};
constexpr AVRational kAudioTimeBase{1, MovieEncoder::kSampleRate};
constexpr int kAudioBitRate = 128000;
// libx264's preset for encoding while the screen is captured.
constexpr const char* kVideoPreset = "veryfast";

// Rounds to the nearest tick: 33,333,333 ns times 90000 over 1,000,000,000 is 2999.99997, which
// gives 3000. av_rescale keeps the product from overflowing.
int64_t videoPts(std::chrono::nanoseconds time)
{
    return av_rescale(time.count(), kVideoTimeBase.den, 1'000'000'000);
}

AVCodecContext* openAudioCodec(const AVFormatContext& format)
{
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec)
        throw Error(QStringLiteral("The movie could not be written: no AAC encoder is available."));
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        throwFfmpegError("allocate the audio encoder", AVERROR(ENOMEM));
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = MovieEncoder::kSampleRate;
    av_channel_layout_default(&context->ch_layout, MovieEncoder::kChannels);
    context->bit_rate = kAudioBitRate;
    context->time_base = kAudioTimeBase;
    // MP4 keeps the codec's setup data in the file's header instead of in the packets. The flag
    // must be set before avcodec_open2, which prepares that data.
    if (format.oformat->flags & AVFMT_GLOBALHEADER)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int result = avcodec_open2(context, codec, nullptr); result < 0) {
        avcodec_free_context(&context);
        throwFfmpegError("open the audio encoder", result);
    }
    return context;
}

// Row alignment of converted pictures, as the encoder's and the converter's vector code read them.
constexpr int kPictureAlignment = 32;

// Owns its AVFrame, so copying is deleted: two destructors would free the same frame. The
// allocation can fail, which is why users check the pointer.
struct FfmpegFrame final : ConvertedFrame {
    FfmpegFrame()
        : frame(av_frame_alloc())
    {}
    ~FfmpegFrame() override { av_frame_free(&frame); }
    FfmpegFrame(const FfmpegFrame&) = delete;
    FfmpegFrame& operator=(const FfmpegFrame&) = delete;

    AVFrame* frame;
};

const QString& notWritingMessage()
{
    static const QString text = QStringLiteral("The movie is no longer being written.");
    return text;
}

} // namespace

std::unique_ptr<MovieEncoder> MovieEncoder::open(const MovieEncoderSettings& settings)
{
    return std::make_unique<FfmpegMovieEncoder>(settings);
}

FfmpegMovieEncoder::FfmpegMovieEncoder(const MovieEncoderSettings& settings)
    : m_settings(settings)
{
    silenceFfmpegLog();
    // The destructor does not run when a constructor throws, so the catch block calls close() to
    // release whatever exists by then. Members not yet reached are still null, which the freeing
    // calls accept.
    try {
        const QByteArray path = QFile::encodeName(settings.path);
        if (const int result = avformat_alloc_output_context2(&m_format, nullptr, "mp4", path.constData());
            result < 0)
            throwFfmpegError("create the movie", result);

        const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
        if (!h264)
            throw Error(QStringLiteral("The movie could not be written: no H.264 encoder is available."));
        m_video = avcodec_alloc_context3(h264);
        m_lastFrame = av_frame_alloc();
        m_packet = av_packet_alloc();
        m_heldVideo = av_packet_alloc();
        if (!m_video || !m_lastFrame || !m_packet || !m_heldVideo)
            throwFfmpegError("allocate the video encoder", AVERROR(ENOMEM));
        m_video->width = settings.size.width();
        m_video->height = settings.size.height();
        m_video->pix_fmt = AV_PIX_FMT_YUV420P;
        m_video->time_base = kVideoTimeBase;
        m_video->framerate = AVRational{settings.framesPerSecond, 1};
        m_video->bit_rate = settings.videoBitRate;
        // Key frames, and so fragments, at least every 30 frames and at scene changes as libx264 places them,
        // and also asked for every second of capture time (sendVideoFrame), so that a fragment still ends
        // about every second while frames are dropped; no B-frames, so packets leave in display order.
        m_video->gop_size = settings.framesPerSecond;
        m_video->max_b_frames = 0;
        // Three frames encoded at once, each on a thread of its own: enough to keep two busy cores fed, while
        // a frame still leaves the encoder a tenth of a second after it came (each thread holds one back).
        m_video->thread_count = 3;
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(m_video->priv_data, "preset", kVideoPreset, 0);
        // No frames held back for look-ahead: a fragment reaches the file a few frames after its second ends,
        // so a crash loses little. Frames are spread over the encoding threads whole rather than cut into
        // slices: the screen's two cores may both be busy at any moment, and a frame waiting for its last
        // slice holds up the frames behind it.
        av_opt_set_int(m_video->priv_data, "rc-lookahead", 0, 0);
        if (const int result = avcodec_open2(m_video, h264, nullptr); result < 0)
            throwFfmpegError("open the video encoder", result);

        m_videoStream = avformat_new_stream(m_format, nullptr);
        if (!m_videoStream)
            throwFfmpegError("add the video track", AVERROR(ENOMEM));
        m_videoStream->time_base = kVideoTimeBase;
        avcodec_parameters_from_context(m_videoStream->codecpar, m_video);

        // Rows are padded to a multiple of 32 bytes: a width of 1000 gives luma rows of 1024 bytes
        // and chroma rows of 512. convertVideo must lay out its planes with the same alignment, or
        // they would not fit the buffer.
        m_pictureBytes =
            av_image_get_buffer_size(AV_PIX_FMT_YUV420P, m_video->width, m_video->height, kPictureAlignment);
        if (m_pictureBytes < 0)
            throwFfmpegError("allocate a video frame", m_pictureBytes);
        m_pictures = av_buffer_pool_init(std::size_t(m_pictureBytes), nullptr);
        if (!m_pictures)
            throwFfmpegError("allocate a video frame", AVERROR(ENOMEM));

        m_audio.resize(std::size_t(std::max(0, settings.audioTracks)));
        for (AudioTrack& track : m_audio) {
            track.codec = openAudioCodec(*m_format);
            track.stream = avformat_new_stream(m_format, nullptr);
            if (!track.stream)
                throwFfmpegError("add an audio track", AVERROR(ENOMEM));
            track.stream->time_base = kAudioTimeBase;
            // With a padding of 1024, input sample 1024 is the first one encoded, at count 0. Its
            // sound follows 1024 samples of priming, and drainAudio adds 1024 to the packet times,
            // so it plays at sample 1024 again.
            track.delay = track.toSkip = std::max(0, track.codec->initial_padding);
            avcodec_parameters_from_context(track.stream->codecpar, track.codec);
        }

        // Made private first: the library creates files readable by everyone.
        FileSystem::createPrivateFile(settings.path);
        if (const int result = avio_open(&m_format->pb, path.constData(), AVIO_FLAG_WRITE); result < 0)
            throwFfmpegError("create the movie file", result);
        AVDictionary* options = nullptr;
        // Fragments from the start: whatever was written before a crash stays readable.
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
        // The muxer may replace the streams' time bases here, which is why write() converts
        // timestamps from the codecs' own bases.
        const int result = avformat_write_header(m_format, &options);
        av_dict_free(&options);
        if (result < 0)
            throwFfmpegError("start the movie", result);
        avio_flush(m_format->pb);
        m_open = true;
    } catch (...) {
        close();
        throw;
    }
}

FfmpegMovieEncoder::~FfmpegMovieEncoder()
{
    close();
}

// Can run repeatedly, since what it frees is set to null; finish(), cancel(), a failed constructor
// and the destructor all come here. It writes no trailer and does not flush the encoders.
void FfmpegMovieEncoder::close()
{
    m_open = false;
    for (AudioTrack& track : m_audio)
        avcodec_free_context(&track.codec);
    m_audio.clear();
    avcodec_free_context(&m_video);
    av_frame_free(&m_lastFrame);
    av_packet_free(&m_packet);
    av_packet_free(&m_heldVideo);
    {
        // convertVideo may be running on another thread. The lock waits until it is done with the
        // scaler and the pool; a later conversion finds m_pictures null and throws.
        std::lock_guard lock(m_convertMutex);
        sws_freeContext(m_scaler);
        m_scaler = nullptr;
        m_scalerInput.reset();
        // Frames still converted keep their memory until they go.
        av_buffer_pool_uninit(&m_pictures);
    }
    if (m_format) {
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
}

std::unique_ptr<ConvertedFrame> FfmpegMovieEncoder::convertVideo(const QImage& frame)
{
    if (frame.isNull())
        throw Error(QStringLiteral("Could not encode a video frame."));
    // These formats hold 32-bit pixels, stored as B, G, R, X on a little-endian machine, which
    // matches the scaler's BGR0 input with the fourth byte ignored. Others are converted ahead of
    // the lock, since that touches no shared state.
    const QImage source = frame.format() == QImage::Format_RGB32 || frame.format() == QImage::Format_ARGB32 ||
                                  frame.format() == QImage::Format_ARGB32_Premultiplied
                              ? frame
                              : frame.convertToFormat(QImage::Format_RGB32);
    std::lock_guard lock(m_convertMutex);
    if (!m_pictures)
        throw Error(notWritingMessage());
    if (!m_scaler || source.size() != m_scaledFrom) {
        // Sliced over several threads, as the conversion of a large frame takes longer than encoding it.
        sws_freeContext(m_scaler);
        m_scaler = sws_alloc_context();
        if (!m_scaler)
            throwFfmpegError("convert a frame", AVERROR(ENOMEM));
        av_opt_set_int(m_scaler, "srcw", source.width(), 0);
        av_opt_set_int(m_scaler, "srch", source.height(), 0);
        av_opt_set_int(m_scaler, "src_format", AV_PIX_FMT_BGR0, 0);
        av_opt_set_int(m_scaler, "dstw", m_settings.size.width(), 0);
        av_opt_set_int(m_scaler, "dsth", m_settings.size.height(), 0);
        av_opt_set_int(m_scaler, "dst_format", AV_PIX_FMT_YUV420P, 0);
        av_opt_set_int(m_scaler, "sws_flags", SWS_BICUBIC, 0);
        av_opt_set_int(m_scaler, "threads", 0, 0);
        if (const int result = sws_init_context(m_scaler, nullptr, nullptr); result < 0) {
            sws_freeContext(m_scaler);
            // Null makes the next call build a new scaler instead of using the freed one.
            m_scaler = nullptr;
            throwFfmpegError("convert a frame", result);
        }
        m_scaledFrom = source.size();
    }

    auto converted = std::make_unique<FfmpegFrame>();
    AVFrame* output = converted->frame;
    if (!output)
        throwFfmpegError("convert a frame", AVERROR(ENOMEM));
    // The frame holds a reference to the pooled buffer. The memory goes back to the pool when the
    // last reference is gone, be it this object's, the encoder's or that of m_lastFrame.
    output->buf[0] = av_buffer_pool_get(m_pictures);
    if (!output->buf[0])
        throwFfmpegError("convert a frame", AVERROR(ENOMEM));
    output->format = AV_PIX_FMT_YUV420P;
    output->width = m_settings.size.width();
    output->height = m_settings.size.height();
    if (const int result =
            av_image_fill_arrays(output->data, output->linesize, output->buf[0]->data, AV_PIX_FMT_YUV420P,
                                 output->width, output->height, kPictureAlignment);
        result < 0)
        throwFfmpegError("convert a frame", result);

    // Copied, since the scaler reads past the end of the rows it is given: the image's memory ends with its
    // last row.
    if (!copyIntoPaddedFrame(source, m_scalerInput))
        throwFfmpegError("convert a frame", AVERROR(ENOMEM));
    if (const int result = sws_scale_frame(m_scaler, output, m_scalerInput.get()); result < 0)
        throwFfmpegError("convert a frame", result);
    return converted;
}

void FfmpegMovieEncoder::appendVideo(std::unique_ptr<ConvertedFrame> frame, std::chrono::nanoseconds time)
{
    if (!m_open)
        throw Error(notWritingMessage());
    auto* converted = dynamic_cast<FfmpegFrame*>(frame.get());
    if (!converted || !converted->frame || !converted->frame->buf[0])
        throw Error(QStringLiteral("Could not encode a video frame."));
    // A tick is about 11,111 ns: times of 1,000,000,000 and 1,000,005,000 ns both give 90000, so
    // the second frame is dropped. m_lastVideoPts starts at -1, which lets a frame at time 0
    // through.
    const int64_t pts = videoPts(time);
    // Two frames within one tick of the track's clock: the later one adds nothing.
    if (pts <= m_lastVideoPts)
        return;
    sendVideoFrame(converted->frame, pts);
    // Kept for repeatLastFrame, now that the encoder has its own reference. The old picture is
    // released first because av_frame_move_ref overwrites its target without freeing it.
    av_frame_unref(m_lastFrame);
    av_frame_move_ref(m_lastFrame, converted->frame);
}

void FfmpegMovieEncoder::repeatLastFrame(std::chrono::nanoseconds time)
{
    if (!m_open)
        throw Error(notWritingMessage());
    const int64_t pts = videoPts(time);
    if (!m_lastFrame->buf[0] || pts <= m_lastVideoPts)
        return;
    // The clone shares the picture but has its own fields, so the new timestamp and picture type
    // leave m_lastFrame unchanged.
    AVFrame* again = av_frame_clone(m_lastFrame);
    if (!again)
        throwFfmpegError("encode a video frame", AVERROR(ENOMEM));
    try {
        sendVideoFrame(again, pts);
    } catch (...) {
        av_frame_free(&again);
        throw;
    }
    av_frame_free(&again);
}

void FfmpegMovieEncoder::sendVideoFrame(AVFrame* frame, int64_t pts)
{
    frame->pts = pts;
    // With frames at 0, 45000 and 93000, the first and third are requested as key frames and the
    // next is due from 183000 on. Key frames that libx264 places itself do not move this count.
    const bool key = m_lastKeyPts < 0 || pts - m_lastKeyPts >= kVideoTimeBase.den;
    // Set in both cases, since a cloned frame still carries the type its original was sent with.
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key)
        m_lastKeyPts = pts;
    if (const int result = avcodec_send_frame(m_video, frame); result < 0)
        throwFfmpegError("encode a video frame", result);
    m_lastVideoPts = pts;
    // Emptying the encoder after each frame lets it accept the next one; with packets left
    // waiting, avcodec_send_frame could answer EAGAIN, which counts as an error above.
    drainVideo(false, {});
}

void FfmpegMovieEncoder::drainVideo(bool flushing, std::chrono::nanoseconds end)
{
    for (;;) {
        const int result = avcodec_receive_packet(m_video, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            break;
        if (result < 0)
            throwFfmpegError("encode a video frame", result);
        writeVideoPacket(m_packet);
    }
    if (flushing && m_heldVideo->data) {
        // No later packet will come to set the duration, so the last frame lasts until the movie's
        // end: held at 90000 with an end of 1.5 s, it gets 135000 - 90000 = 45000 ticks. An end at
        // or before the frame gives one tick.
        m_heldVideo->duration = std::max<int64_t>(1, videoPts(end) - m_heldVideo->pts);
        write(m_heldVideo);
    }
}

// Runs one packet behind: packets at 0 and 3000 make the first 3000 ticks long and write it, while
// the second waits. This relies on packets coming in display order, or the difference could be
// negative.
void FfmpegMovieEncoder::writeVideoPacket(AVPacket* packet)
{
    packet->stream_index = m_videoStream->index;
    if (m_heldVideo->data) {
        m_heldVideo->duration = packet->pts - m_heldVideo->pts;
        write(m_heldVideo);
    }
    av_packet_move_ref(m_heldVideo, packet);
}

void FfmpegMovieEncoder::write(AVPacket* packet)
{
    const AVStream* stream = m_format->streams[packet->stream_index];
    const AVRational codecBase = stream == m_videoStream ? kVideoTimeBase : kAudioTimeBase;
    const bool key = stream == m_videoStream && (packet->flags & AV_PKT_FLAG_KEY);
    av_packet_rescale_ts(packet, codecBase, stream->time_base);
    const int result = av_write_frame(m_format, packet);
    // av_write_frame leaves the packet with its caller, so it is released before the result is
    // checked. For m_heldVideo this also clears `data`, which tells writeVideoPacket that nothing
    // is held.
    av_packet_unref(packet);
    if (result < 0)
        throwFfmpegError("write the movie", result);
    // A key frame closes a fragment: put it in the file now rather than when a buffer fills.
    if (key)
        avio_flush(m_format->pb);
}

// Counts are in samples per channel, while `pending` holds that number times kChannels floats.
// firstSample is used on the track's first call; later samples follow directly on those before.
void FfmpegMovieEncoder::appendAudio(int track, std::span<const float> samples, qint64 firstSample)
{
    if (!m_open)
        throw Error(notWritingMessage());
    if (track < 0 || std::size_t(track) >= m_audio.size())
        throw Error(QStringLiteral("The movie has no such audio track."));
    AudioTrack& audio = m_audio[std::size_t(track)];
    if (audio.next < 0) {
        // The track starts with the movie: silence until its first sound.
        audio.next = 0;
        audio.pending.assign(std::size_t(std::max<qint64>(0, firstSample)) * kChannels, 0.0f);
    }
    audio.pending.insert(audio.pending.end(), samples.begin(), samples.end());
    // The skip may spread over several calls: with 1024 to skip and 960 buffered, all 960 go now
    // and 64 in the next call.
    const qint64 skipped = std::min(audio.toSkip, qint64(audio.pending.size()) / kChannels);
    audio.pending.erase(audio.pending.begin(), audio.pending.begin() + std::ptrdiff_t(skipped * kChannels));
    audio.toSkip -= skipped;
    encodeAudioFrames(audio, std::numeric_limits<qint64>::max(), false);
}

void FfmpegMovieEncoder::encodeAudioFrames(AudioTrack& track, qint64 limit, bool padLast)
{
    const qint64 frameSize = track.codec->frame_size > 0 ? track.codec->frame_size : 1024;
    qint64 available = qint64(track.pending.size()) / kChannels;
    // With `next` at 4096, a limit of 6000 and 2500 samples buffered, 1904 are available: one
    // frame of 1024 and, if padLast is set, one of 880. Without padLast the 880 stay buffered.
    available = std::min(available, std::max<qint64>(0, limit - track.next));
    qint64 used = 0;
    while (available - used >= frameSize || (padLast && available - used > 0)) {
        const qint64 count = std::min(frameSize, available - used);
        AVFrame* frame = av_frame_alloc();
        if (!frame)
            throwFfmpegError("encode audio", AVERROR(ENOMEM));
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSampleRate;
        av_channel_layout_default(&frame->ch_layout, kChannels);
        // An encoder that accepts a short last frame gets the 880 samples as they are; another
        // gets a full 1024, the last 144 of them silent.
        const bool small =
            count < frameSize && !(track.codec->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME);
        frame->nb_samples = int(small ? frameSize : count);
        if (const int result = av_frame_get_buffer(frame, 0); result < 0) {
            av_frame_free(&frame);
            throwFfmpegError("encode audio", result);
        }
        const float* source = track.pending.data() + used * kChannels;
        auto* left = reinterpret_cast<float*>(frame->data[0]);
        auto* right = reinterpret_cast<float*>(frame->data[1]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            left[i] = i < count ? source[2 * i] : 0.0f;
            right[i] = i < count ? source[2 * i + 1] : 0.0f;
        }
        frame->pts = track.next + used;
        const int result = avcodec_send_frame(track.codec, frame);
        av_frame_free(&frame);
        if (result < 0)
            throwFfmpegError("encode audio", result);
        drainAudio(track);
        used += count;
    }
    // `next` moves by the number of samples removed, so the first one left in the buffer is still
    // sample `next`. Padding is not counted.
    track.pending.erase(track.pending.begin(), track.pending.begin() + std::ptrdiff_t(used * kChannels));
    track.next += used;
}

void FfmpegMovieEncoder::drainAudio(AudioTrack& track)
{
    for (;;) {
        const int result = avcodec_receive_packet(track.codec, m_packet);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        if (result < 0)
            throwFfmpegError("encode audio", result);
        m_packet->stream_index = track.stream->index;
        // The first packet's time is minus the padding, such as -1024, and becomes 0.
        m_packet->pts += track.delay;
        m_packet->dts += track.delay;
        write(m_packet);
    }
}

// A null frame tells an encoder that no more input comes, so it gives out the packets it still
// owes. The tracks must be flushed before the trailer, and the trailer written before the file is
// closed.
void FfmpegMovieEncoder::finish(std::chrono::nanoseconds end)
{
    if (!m_open)
        throw Error(notWritingMessage());
    try {
        if (const int result = avcodec_send_frame(m_video, nullptr); result < 0)
            throwFfmpegError("finish the video track", result);
        drainVideo(true, end);
        const qint64 lastSample = av_rescale(end.count(), kSampleRate, 1'000'000'000);
        for (AudioTrack& track : m_audio) {
            if (track.next < 0)
                continue;
            // The track's own count runs `delay` behind the movie's: for a movie of 96000 samples
            // and a delay of 1024, encoding stops at 94976. Samples past that are dropped by the
            // clear below.
            encodeAudioFrames(track, lastSample - track.delay, true);
            track.pending.clear();
            if (const int result = avcodec_send_frame(track.codec, nullptr); result < 0)
                throwFfmpegError("finish an audio track", result);
            drainAudio(track);
        }
        if (const int result = av_write_trailer(m_format); result < 0)
            throwFfmpegError("finish the movie", result);
        // Closed here because close() ignores the result: the last buffered bytes go out now, and
        // a failure to write them has to be reported.
        if (const int result = avio_closep(&m_format->pb); result < 0)
            throwFfmpegError("close the movie", result);
    } catch (...) {
        close();
        throw;
    }
    close();
}

// Nothing waiting in the encoders or buffers is written, and the file stays in place with what it
// already holds.
void FfmpegMovieEncoder::cancel()
{
    close();
}

} // namespace tessary
