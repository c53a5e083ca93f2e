/*
 * Reads a movie once, front to back, and lays the parts a plan keeps on the output timeline as
 * pictures and planar float samples. Asking for pictures and asking for sound both drive the same
 * packet loop, so either request can leave the other kind waiting: sound in each track's held
 * vectors, pictures in the filter graph. Decoded pictures are stamped with their output time and
 * then turned, cropped and retimed by the graph, while decoded sound is resampled first and then
 * placed. Once every track has what the plan keeps, or reading ends, the decoders are flushed and
 * the graph is closed.
 */
#include "platform/ffmpeg/FfmpegPlanDecoder.h"
#include "platform/ffmpeg/FfmpegDisplayMatrix.h"

#include "platform/common/Error.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

namespace tessary::movieedit {

void fail(const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // With the default code 0 there is no library text, and the message is what alone.
    if (code < 0)
        av_strerror(code, text, sizeof text);
    throw MovieEditFailure(std::string(what) + (code < 0 ? std::string(": ") + text : std::string()));
}

// opaque must point at a stop token that outlives the context using the callback; PlanDecoder
// passes its own m_stop. A nonzero result makes the library abandon the read or open it is blocked
// in.
int interrupted(void* opaque)
{
    return static_cast<const std::stop_token*>(opaque)->stop_requested() ? 1 : 0;
}

namespace {

// The filters that turn a stored frame upright; only quarter turns and flips are drawn.
QString uprightFilters(const QTransform& t)
{
    // The tolerance absorbs rounding in the matrix: 0.9995 still counts as 1, 0.99 does not.
    const auto near = [](double value, int target) { return std::abs(value - target) < 1e-3; };
    // Only the turning part of the matrix is compared. The translation is not looked at, because a
    // filter's output picture starts at its own corner anyway.
    const auto is = [&](int m11, int m12, int m21, int m22) {
        return near(t.m11(), m11) && near(t.m12(), m12) && near(t.m21(), m21) && near(t.m22(), m22);
    };
    // An upright picture needs no filter. The other results end in a comma so that buildFilters
    // can put them straight in front of its crop filter.
    if (is(1, 0, 0, 1))
        return {};
    // Qt maps x to m11*x + m21*y and y to m12*x + m22*y, so here (1, 0) goes to (0, 1): right
    // becomes down, a clockwise quarter turn.
    if (is(0, 1, -1, 0))
        return QStringLiteral("transpose=dir=clock,");
    if (is(0, -1, 1, 0))
        return QStringLiteral("transpose=dir=cclock,");
    if (is(-1, 0, 0, -1))
        return QStringLiteral("hflip,vflip,");
    if (is(-1, 0, 0, 1))
        return QStringLiteral("hflip,");
    if (is(1, 0, 0, -1))
        return QStringLiteral("vflip,");
    // x and y simply change places, which FFmpeg expresses as a counterclockwise turn followed by
    // a vertical flip.
    if (is(0, 1, 1, 0))
        return QStringLiteral("transpose=dir=cclock_flip,");
    if (is(0, -1, -1, 0))
        return QStringLiteral("transpose=dir=clock_flip,");
    fail("the movie's display transform is not a quarter turn or a flip");
}

} // namespace

void FrameFree::operator()(AVFrame* frame) const
{
    av_frame_free(&frame);
}

QTransform displayTransform(const AVFormatContext& format, int stream)
{
    const std::optional<QTransform> transform = streamDisplayTransform(*format.streams[stream]);
    if (!transform)
        fail("the movie's display transform is not a quarter turn or a flip");
    return *transform;
}

// One output audio track. taken <= written <= total holds throughout, and each channel in held has
// written - taken samples between calls.
struct PlanDecoder::AudioTrack {
    int stream = -1;
    AVCodecContext* decoder = nullptr;
    SwrContext* resampler = nullptr;
    AVChannelLayout layout{};
    // In output samples: where each placement reads from and writes to.
    struct Span {
        // The source range is half open: sourceEnd is the first sample no longer kept.
        qint64 sourceStart;
        qint64 sourceEnd;
        qint64 at;
    };
    std::vector<Span> spans;
    // The largest sourceEnd of the spans; decoding of the track stops once it gets there.
    qint64 sourceEnd = 0;
    std::vector<std::vector<float>> held;
    // Output samples handed out, and handed out or held.
    qint64 taken = 0;
    qint64 written = 0;
    qint64 total = 0;
    // Source sample after the last decoded one, for frames without a time.
    qint64 nextSource = 0;
    // Set when the track needs no more packets, whether its spans are filled, it has none, or it
    // cannot be decoded. fillAudio then supplies silence.
    bool done = false;

    ~AudioTrack()
    {
        avcodec_free_context(&decoder);
        swr_free(&resampler);
        av_channel_layout_uninit(&layout);
    }

    // Adds count samples to every channel, silence when planes is null. The count is cut so that
    // the track never outgrows total: with total 48000 and written 47900, a request for 1024 adds
    // 100.
    void append(const float* const* planes, qint64 offset, qint64 count)
    {
        count = std::min(count, total - written);
        if (count <= 0)
            return;
        for (size_t c = 0; c < held.size(); ++c) {
            if (planes)
                held[c].insert(held[c].end(), planes[c] + offset, planes[c] + offset + count);
            else
                held[c].insert(held[c].end(), size_t(count), 0.0f);
        }
        written += count;
    }
};

PlanDecoder::PlanDecoder(const QString& source, const MovieEditPlan& plan, PlanOutput output,
                         std::stop_token stop)
    : m_plan(plan)
    , m_output(output)
    , m_stop(std::move(stop))
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame)
        fail("out of memory");
    openSource(source);
    openVideo();
    // The plan numbers audio tracks among the audio streams only: with streams video, audio,
    // audio, stream 2 takes m_plan.audio[1]. A track beyond the plan's list gets no placements and
    // so plays as silence.
    int audioIndex = 0;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        if (m_format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        openAudio(int(i), audioIndex < m_plan.audio.size() ? m_plan.audio[audioIndex]
                                                           : QList<MovieEditPlan::Placement>{});
        ++audioIndex;
    }
    // Streams that are not decoded, such as subtitles or cover art, are dropped in the demuxer, so
    // step does not get their packets.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const bool used =
            int(i) == m_videoStream ||
            std::any_of(m_audio.begin(), m_audio.end(), [&](const auto& t) { return t->stream == int(i); });
        if (!used)
            m_format->streams[i]->discard = AVDISCARD_ALL;
    }
    seekToFirstPlacement();
}

// The buffer source and sink belong to the graph and go with it, so they are not freed on their
// own.
PlanDecoder::~PlanDecoder()
{
    m_audio.clear();
    avfilter_graph_free(&m_graph);
    avcodec_free_context(&m_videoDecoder);
    avformat_close_input(&m_format);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

void PlanDecoder::openSource(const QString& source)
{
    // The context is allocated by hand because the interrupt callback has to be in place before
    // opening, which already reads from the file. If opening fails, FFmpeg frees the context and
    // clears the pointer.
    m_format = avformat_alloc_context();
    if (!m_format)
        fail("out of memory");
    m_format->interrupt_callback = AVIOInterruptCB{&interrupted, &m_stop};
    const QByteArray path = QFile::encodeName(source);
    const int opened = avformat_open_input(&m_format, path.constData(), av_find_input_format("mp4"), nullptr);
    // A stop also makes the open fail, so it is checked first; otherwise a cancelled edit would be
    // reported as a broken source.
    throwIfStopped(m_stop);
    if (opened < 0)
        fail("opening the source", opened);
    // The movie's header describes its tracks fully; probing them by decoding would only delay the
    // first picture.
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVCodecParameters* parameters = m_format->streams[i]->codecpar;
        // Video needs a size and audio a sample rate; other kinds of stream count as described.
        // One stream that falls short is enough to probe the whole file, after which the loop
        // ends.
        const bool described =
            parameters->codec_type == AVMEDIA_TYPE_VIDEO
                ? parameters->width > 0 && parameters->height > 0
                : parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->sample_rate > 0;
        if (described)
            continue;
        const int found = avformat_find_stream_info(m_format, nullptr);
        throwIfStopped(m_stop);
        if (found < 0)
            fail("reading the source's tracks", found);
        break;
    }
}

void PlanDecoder::openVideo()
{
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        // Cover art shows up as a video stream too and must not be taken for the movie.
        const AVStream* stream = m_format->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            m_videoStream = int(i);
            break;
        }
    }
    if (m_videoStream < 0)
        fail("the source has no video track");
    const AVCodecParameters* parameters = m_format->streams[m_videoStream]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        fail("no decoder for the source's video");
    m_videoDecoder = avcodec_alloc_context3(codec);
    if (!m_videoDecoder)
        fail("out of memory");
    int result = avcodec_parameters_to_context(m_videoDecoder, parameters);
    if (result < 0)
        fail("describing the video decoder", result);
    // 0 lets the library choose the number of threads; it has to be set before the decoder is
    // opened.
    m_videoDecoder->thread_count = 0;
    result = avcodec_open2(m_videoDecoder, codec, nullptr);
    if (result < 0)
        fail("opening the video decoder", result);
    // A plan that keeps no pictures counts as placed from the start, so step skips video packets
    // and only the sound decides when the source is finished.
    if (m_plan.video.isEmpty())
        m_videoPlaced = true;
}

void PlanDecoder::openAudio(int stream, const QList<MovieEditPlan::Placement>& placements)
{
    auto track = std::make_unique<AudioTrack>();
    track->stream = stream;
    const AVCodecParameters* parameters = m_format->streams[stream]->codecpar;
    // A channel count of 0 in the file is raised to 1, so held has at least one vector.
    const int channels =
        m_output.channels > 0 ? m_output.channels : std::max(1, parameters->ch_layout.nb_channels);
    av_channel_layout_default(&track->layout, channels);
    track->held.resize(size_t(channels));
    // Both ends of a span are rounded from their absolute times instead of rounding the length.
    // Where one placement ends at the tick the next begins, both give the same sample, with no gap
    // or overlap.
    const auto samples = [&](qint64 ticks) {
        return av_rescale(ticks, m_output.sampleRate, kMovieTimescale);
    };
    for (const MovieEditPlan::Placement& placement : placements) {
        track->spans.push_back({samples(placement.sourceStart),
                                samples(placement.sourceStart + placement.length), samples(placement.at)});
        track->sourceEnd = std::max(track->sourceEnd, track->spans.back().sourceEnd);
    }
    track->total = samples(m_plan.length);

    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    track->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    // A track that cannot be decoded, or keeps nothing, plays as silence.
    if (!track->decoder || avcodec_parameters_to_context(track->decoder, parameters) < 0 ||
        avcodec_open2(track->decoder, codec, nullptr) < 0 || track->spans.empty())
        track->done = true;
    // A track that cannot be decoded is still added, so that track numbers keep matching the order
    // of the source's audio streams.
    m_audio.push_back(std::move(track));
}

// Skips what lies before the earliest first placement of pictures and sound. Each list's first
// entry is taken as its earliest. Without video placements the start counts as 0, so the source is
// read from its beginning.
void PlanDecoder::seekToFirstPlacement()
{
    qint64 first = m_plan.video.isEmpty() ? 0 : m_plan.video.first().sourceStart;
    for (const auto& track : m_plan.audio) {
        if (!track.isEmpty())
            first = std::min(first, track.first().sourceStart);
    }
    if (first <= 0)
        return;
    // The time is converted to the video stream's own units because the seek names that stream. If
    // it is refused, reading restarts at the beginning, which costs extra decoding but loses
    // nothing.
    const AVStream* stream = m_format->streams[m_videoStream];
    // Lands on the key frame at or before the time; what lies before the placements is dropped.
    if (av_seek_frame(m_format, m_videoStream, av_rescale_q(first, kTickBase, stream->time_base),
                      AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BACKWARD);
    throwIfStopped(m_stop);
}

// Runs when the first picture has been decoded and is still in m_frame, since the graph's input is
// described by that picture's size, format and pixel shape.
void PlanDecoder::buildFilters()
{
    m_graph = avfilter_graph_alloc();
    if (!m_graph)
        fail("out of memory");
    m_graph->nb_threads = 1;
    // An unknown pixel shape has numerator 0 and is treated as square.
    const AVRational aspect =
        m_frame->sample_aspect_ratio.num > 0 ? m_frame->sample_aspect_ratio : AVRational{1, 1};
    // The input's time base is one movie tick, so placePicture can use output times in ticks as
    // pts unchanged.
    const QByteArray sourceArguments =
        QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/%4:pixel_aspect=%5/%6")
            .arg(m_frame->width)
            .arg(m_frame->height)
            .arg(m_frame->format)
            .arg(kMovieTimescale)
            .arg(aspect.num)
            .arg(aspect.den)
            .toLatin1();
    int result = avfilter_graph_create_filter(&m_bufferSource, avfilter_get_by_name("buffer"), "in",
                                              sourceArguments.constData(), nullptr, m_graph);
    if (result < 0)
        fail("making the filter input", result);
    result = avfilter_graph_create_filter(&m_bufferSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                          nullptr, m_graph);
    if (result < 0)
        fail("making the filter output", result);

    const QRect& crop = m_plan.crop;
    // Turning comes before cropping because the crop is measured in the upright picture: a
    // 1920x1080 frame turned a quarter is 1080x1920 when it is cropped. The rate is ticks per
    // second over ticks per picture, so 600 and 20 would give 30. start_time=0 fills a gap before
    // the first picture by repeating it.
    const QByteArray chain = (uprightFilters(m_plan.transform) +
                              QStringLiteral("crop=w=%1:h=%2:x=%3:y=%4:exact=1,fps=fps=%5/%6:start_time=0,"
                                             "format=pix_fmts=%7")
                                  .arg(crop.width())
                                  .arg(crop.height())
                                  .arg(crop.x())
                                  .arg(crop.y())
                                  .arg(kMovieTimescale)
                                  .arg(m_plan.frameDuration)
                                  .arg(QLatin1String(av_get_pix_fmt_name(m_output.pixelFormat))))
                                 .toLatin1();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    if (!outputs || !inputs) {
        avfilter_inout_free(&outputs);
        avfilter_inout_free(&inputs);
        fail("out of memory");
    }
    // The names look swapped because these lists describe the ends outside the chain: the buffer
    // source's output feeds the chain's open input, called in, and the chain's open output feeds
    // the sink.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = m_bufferSource;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = m_bufferSink;
    result = avfilter_graph_parse_ptr(m_graph, chain.constData(), &inputs, &outputs, nullptr);
    // Parsing may leave entries in either list, so both are freed before the result is checked, on
    // failure as well as success.
    avfilter_inout_free(&outputs);
    avfilter_inout_free(&inputs);
    if (result < 0)
        fail("describing the filters", result);
    result = avfilter_graph_config(m_graph, nullptr);
    if (result < 0)
        fail("setting up the filters", result);
}

// Needs the graph, which exists only after a picture has been decoded; a picture returned by
// nextPicture guarantees that. The same goes for pictureRate. The fps filter makes the time base
// the inverse of the rate, so at 30 pictures a second it is 1/30 and pts counts pictures.
AVRational PlanDecoder::pictureTimeBase() const
{
    return av_buffersink_get_time_base(m_bufferSink);
}

AVRational PlanDecoder::pictureRate() const
{
    return av_buffersink_get_frame_rate(m_bufferSink);
}

FramePointer PlanDecoder::nextPicture()
{
    FramePointer picture(av_frame_alloc());
    if (!picture)
        fail("out of memory");
    for (;;) {
        throwIfStopped(m_stop);
        if (m_sinkDone)
            return nullptr;
        // The sink is asked before the source is read, so pictures already filtered, perhaps while
        // fillAudio was decoding, go out first. EAGAIN only means that the filters want more
        // input.
        if (m_bufferSink) {
            const int result = av_buffersink_get_frame(m_bufferSink, picture.get());
            if (result >= 0)
                return picture;
            if (result == AVERROR_EOF) {
                m_sinkDone = true;
                return nullptr;
            }
            if (result != AVERROR(EAGAIN))
                fail("filtering a picture", result);
            if (m_filtersClosed) {
                m_sinkDone = true;
                return nullptr;
            }
        } else if (m_filtersClosed || m_sourceDone) {
            // Nothing was ever decoded.
            m_sinkDone = true;
            return nullptr;
        }
        // The result can be ignored: finishSource sets m_filtersClosed, so a later turn drains the
        // sink and then ends the loop.
        step();
    }
}

bool PlanDecoder::step()
{
    if (m_sourceDone)
        return false;
    const int read = av_read_frame(m_format, m_packet);
    // An interrupted read returns an error like any other. Unless the stop is checked first, it
    // would pass for the end of the file and the output would be cut short without notice.
    throwIfStopped(m_stop);
    if (read < 0) {
        // The end of the file, or damage that ends what can be read of it.
        finishSource();
        return false;
    }
    // Once the pictures are placed, their packets are still read but not decoded, because sound
    // that is still needed may lie behind them.
    if (m_packet->stream_index == m_videoStream) {
        if (!m_videoPlaced)
            decodeVideo(m_packet);
    } else {
        for (const auto& track : m_audio) {
            if (track->stream == m_packet->stream_index && !track->done)
                decodeAudio(*track, m_packet);
        }
    }
    av_packet_unref(m_packet);
    // Ends the work as soon as nothing more is needed, without reading the rest of the file.
    if (allPlaced())
        finishSource();
    return true;
}

// With no audio tracks the second condition holds by itself, and the pictures alone decide.
bool PlanDecoder::allPlaced() const
{
    return m_videoPlaced &&
           std::all_of(m_audio.begin(), m_audio.end(), [](const auto& t) { return t->done; });
}

void PlanDecoder::decodeVideo(const AVPacket* packet)
{
    // A null packet starts the drain, in which the decoder gives out the pictures it still holds.
    const int sent = avcodec_send_packet(m_videoDecoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        return; // A damaged packet costs its pictures, not the edit.
    const AVStream* stream = m_format->streams[m_videoStream];
    // The end of the last placement is taken as the end of everything kept.
    const qint64 lastEnd =
        m_plan.video.isEmpty() ? 0 : m_plan.video.last().sourceStart + m_plan.video.last().length;
    while (!m_videoPlaced && avcodec_receive_frame(m_videoDecoder, m_frame) == 0) {
        // A picture without a time cannot be placed and is dropped.
        const int64_t pts = m_frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) {
            av_frame_unref(m_frame);
            continue;
        }
        const qint64 time = av_rescale_q(pts, stream->time_base, kTickBase);
        if (!m_graph)
            buildFilters();
        // A picture is placed one step late, because only the next one's time tells where it ends:
        // held at 100 with the next at 120, it covers 100 to 120. If the next time is not later,
        // the held picture is dropped in favour of the new one.
        if (m_heldPicture) {
            if (time > m_heldTime) {
                placePicture(m_heldPicture.get(), m_heldTime, time);
                m_lastPictureLength = time - m_heldTime;
            }
            m_heldPicture.reset();
        }
        if (time >= lastEnd) {
            // Everything kept is shown: the rest of the source is not needed.
            av_frame_unref(m_frame);
            m_videoPlaced = true;
            m_filtersClosed = true;
            // Closing at the plan's length, in ticks, gives the fps filter the end time up to
            // which it repeats the last picture.
            const int closed = av_buffersrc_close(m_bufferSource, m_plan.length, AV_BUFFERSRC_FLAG_PUSH);
            if (closed < 0)
                fail("ending the pictures", closed);
            break;
        }
        m_heldPicture.reset(av_frame_alloc());
        if (!m_heldPicture)
            fail("out of memory");
        // Moving the reference leaves m_frame empty and ready for the next picture.
        av_frame_move_ref(m_heldPicture.get(), m_frame);
        m_heldTime = time;
    }
}

// Pushes the picture once for every placement that its source range, from up to but not including
// to, overlaps.
void PlanDecoder::placePicture(AVFrame* frame, qint64 from, qint64 to)
{
    for (const MovieEditPlan::Placement& placement : std::as_const(m_plan.video)) {
        const qint64 end = placement.sourceStart + placement.length;
        if (!(from < end && to > placement.sourceStart))
            continue;
        // A picture that began before the cut appears at the placement's start. With sourceStart
        // 100 and at 0, a picture from 90 to 110 lands at 0 and one from 110 to 130 at 10.
        const qint64 at = placement.at + std::max(from, placement.sourceStart) - placement.sourceStart;
        // Times going into the graph must rise strictly. m_lastPushed starts at -1 so that a
        // picture at 0 gets through.
        if (at <= m_lastPushed)
            continue;
        frame->pts = at;
        // The graph takes its own reference, so the caller's frame stays usable and can be pushed
        // again for another placement.
        const int added = av_buffersrc_add_frame_flags(m_bufferSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF);
        if (added < 0)
            fail("filtering a picture", added);
        m_lastPushed = at;
    }
}

void PlanDecoder::decodeAudio(AudioTrack& track, const AVPacket* packet)
{
    const int sent = avcodec_send_packet(track.decoder, packet);
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF)
        return;
    const AVStream* stream = m_format->streams[track.stream];
    while (!track.done && avcodec_receive_frame(track.decoder, m_frame) == 0) {
        // The resampler is made from the first decoded frame, which states the actual sample
        // format, rate and channel layout.
        if (!track.resampler) {
            const int made = swr_alloc_set_opts2(
                &track.resampler, &track.layout, AV_SAMPLE_FMT_FLTP, m_output.sampleRate, &m_frame->ch_layout,
                AVSampleFormat(m_frame->format), m_frame->sample_rate, 0, nullptr);
            if (made < 0 || swr_init(track.resampler) < 0)
                fail("converting the sound");
        }
        const int64_t pts = m_frame->best_effort_timestamp;
        // Positions are counted in output samples, like the spans. A frame without a time follows
        // on from the previous one: after 1024 samples from 0 it starts at 1024.
        const qint64 first = pts == AV_NOPTS_VALUE
                                 ? track.nextSource
                                 : av_rescale_q(pts, stream->time_base, AVRational{1, m_output.sampleRate});
        FramePointer converted(av_frame_alloc());
        converted->format = AV_SAMPLE_FMT_FLTP;
        converted->sample_rate = m_output.sampleRate;
        av_channel_layout_copy(&converted->ch_layout, &track.layout);
        // This is an upper bound used to size the buffer; the count swr_convert returns replaces
        // it before the samples are placed.
        converted->nb_samples = swr_get_out_samples(track.resampler, m_frame->nb_samples);
        if (converted->nb_samples > 0) {
            if (av_frame_get_buffer(converted.get(), 0) < 0)
                fail("out of memory");
            const int count =
                swr_convert(track.resampler, converted->data, converted->nb_samples,
                            const_cast<const uint8_t**>(m_frame->extended_data), m_frame->nb_samples);
            if (count < 0)
                fail("converting the sound", count);
            converted->nb_samples = count;
            placeSamples(track, *converted, first);
            track.nextSource = first + count;
        }
        av_frame_unref(m_frame);
        if (track.nextSource >= track.sourceEnd) {
            track.done = true;
        }
    }
}

// Copies the parts of a converted block that fall into the track's spans. With a span of source
// 1000 to 3000 at output 500, and a block of 1024 samples from 800, the part 1000 to 1824 is kept:
// 824 samples, read from offset 200. If nothing was written before, 500 samples of silence go in
// first.
void PlanDecoder::placeSamples(AudioTrack& track, const AVFrame& converted, qint64 firstSample)
{
    const auto* const* planes = reinterpret_cast<const float* const*>(converted.extended_data);
    const qint64 count = converted.nb_samples;
    for (const AudioTrack::Span& span : track.spans) {
        qint64 from = std::max(firstSample, span.sourceStart);
        const qint64 to = std::min(firstSample + count, span.sourceEnd);
        if (to <= from)
            continue;
        qint64 at = span.at + (from - span.sourceStart);
        if (at > track.written)
            track.append(nullptr, 0, at - track.written);
        // Output only grows at its end, so samples that would land on what is already written are
        // skipped. In the example above, with 600 written, 724 samples are read from offset 300.
        if (at < track.written) {
            from += track.written - at;
            at = track.written;
        }
        if (to > from)
            track.append(planes, from - firstSample, to - from);
    }
}

void PlanDecoder::finishSource()
{
    if (m_sourceDone)
        return;
    m_sourceDone = true;
    // The last picture has no successor to tell its end, so it gets the length of the one before
    // it, or one output picture's duration if no length is known.
    if (!m_videoPlaced) {
        decodeVideo(nullptr);
        if (m_heldPicture) {
            const qint64 length = m_lastPictureLength > 0 ? m_lastPictureLength : m_plan.frameDuration;
            placePicture(m_heldPicture.get(), m_heldTime, m_heldTime + length);
            m_heldPicture.reset();
        }
        m_videoPlaced = true;
    }
    // The graph is missing if no picture was ever decoded, and decodeVideo may already have closed
    // it during the drain.
    if (m_bufferSource && !m_filtersClosed) {
        m_filtersClosed = true;
        const int closed = av_buffersrc_close(m_bufferSource, m_plan.length, AV_BUFFERSRC_FLAG_PUSH);
        if (closed < 0)
            fail("ending the pictures", closed);
    }
    // Set even without a graph, since nextPicture relies on it to stop.
    m_filtersClosed = true;
    for (const auto& track : m_audio) {
        // Flushes what the decoder still holds; after that the track is done and any remainder is
        // silence.
        if (!track->done)
            decodeAudio(*track, nullptr);
        track->done = true;
    }
}

AVChannelLayout PlanDecoder::audioLayout(int track) const
{
    return m_audio[size_t(track)]->layout;
}

qint64 PlanDecoder::heldSamples(int track) const
{
    const AudioTrack& t = *m_audio[size_t(track)];
    return t.written - t.taken;
}

// Reading on for one track also decodes pictures and the other tracks, whose output stays queued
// until it is asked for.
void PlanDecoder::fillAudio(int track, qint64 count)
{
    AudioTrack& t = *m_audio[size_t(track)];
    while (t.written - t.taken < count && t.written < t.total) {
        throwIfStopped(m_stop);
        if (t.done || m_sourceDone) {
            // Nothing more comes from the source: the rest of the track is silence.
            t.append(nullptr, 0, count - (t.written - t.taken));
            break;
        }
        step();
    }
}

std::vector<std::vector<float>> PlanDecoder::takeAudio(int track, qint64 count)
{
    AudioTrack& t = *m_audio[size_t(track)];
    // Near the end, or without a fillAudio before, fewer samples than asked for may come back,
    // possibly none.
    count = std::min(count, t.written - t.taken);
    std::vector<std::vector<float>> taken(t.held.size());
    for (size_t c = 0; c < t.held.size(); ++c) {
        taken[c].assign(t.held[c].begin(), t.held[c].begin() + count);
        t.held[c].erase(t.held[c].begin(), t.held[c].begin() + count);
    }
    t.taken += count;
    return taken;
}

// Uses the same conversion as each track's total in openAudio, so the two agree to the sample.
qint64 PlanDecoder::totalAudioSamples() const
{
    return av_rescale(m_plan.length, m_output.sampleRate, kMovieTimescale);
}

} // namespace tessary::movieedit
