/*
 * Rewrites an MP4 with its audio tracks mixed down to one AAC track, while video packets are
 * copied without decoding. mixMovieAudio sets up a decoder for each audio stream, the filter graph
 * and the encoder, and then pumps packets: decodeInto feeds decoded sound to the graph, pullMixed
 * moves finished mix frames to the encoder, and writeMixed moves encoded packets to the output.
 * The three share the Mix object's one packet and one frame, so each step must leave them empty
 * for the next. At the end decoders, graph and encoder are flushed in that order.
 */
#include "platform/MovieEncoder.h"
#include "platform/common/Error.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegText.h"
#include "platform/posix/FileSystem.h"

#include <QFile>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace tessary {
namespace {

// Bits per second for the whole mix, however many tracks went into it.
constexpr int kMixedBitRate = 128000;

// Every FFmpeg object of one mix, freed together.
struct Mix {
    AVFormatContext* input = nullptr;
    AVFormatContext* output = nullptr;
    AVFilterGraph* graph = nullptr;
    AVCodecContext* encoder = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Borrowed: the graph owns the sink, and the output context owns the mixed stream below.
    AVFilterContext* sink = nullptr;
    AVStream* mixed = nullptr;
    // By input stream: the output stream a copied track goes to, or -1.
    std::vector<int> copiedTo;
    // By input stream: the audio decoder and the filter input it feeds, for audio tracks.
    std::vector<AVCodecContext*> decoders;
    // These belong to the graph; the entries of streams that are not audio stay null, as in
    // decoders.
    std::vector<AVFilterContext*> sources;

    // Runs on success and on any throw out of mixMovieAudio, so it must cope with a half-built
    // mix: FFmpeg's free functions used here accept a null pointer.
    ~Mix()
    {
        for (AVCodecContext*& decoder : decoders)
            avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        avfilter_graph_free(&graph);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avformat_close_input(&input);
        if (output) {
            // avformat_free_context does not close the file, so that comes first. After a
            // successful run pb is already null, because avio_closep cleared it.
            if (output->pb)
                avio_closep(&output->pb);
            avformat_free_context(output);
        }
    }
};

// FFmpeg reports errors as negative numbers; zero and positive results pass. Expected codes such
// as EAGAIN must be sorted out before calling this.
void check(int result, const char* action)
{
    if (result < 0)
        throwFfmpegError(action, result);
}

// Drains the encoder after each frame sent to it, so that the next avcodec_send_frame is not
// refused for want of room.
void writeMixed(Mix& mix)
{
    for (;;) {
        const int result = avcodec_receive_packet(mix.encoder, mix.packet);
        // EAGAIN means the encoder wants more sound first, EOF that its flush is complete; neither
        // is a failure.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        check(result, "encode the mixed audio");
        mix.packet->stream_index = mix.mixed->index;
        // The muxer may have replaced the stream's time base when the header was written, so the
        // encoder's times are converted to whatever it is now.
        av_packet_rescale_ts(mix.packet, mix.encoder->time_base, mix.mixed->time_base);
        check(av_interleaved_write_frame(mix.output, mix.packet), "write the mixed movie");
    }
}

// Takes whatever the graph has ready. With ending set, the graph's end of stream also flushes the
// encoder, which may be done only once, after all sources were closed.
void pullMixed(Mix& mix, bool ending)
{
    for (;;) {
        const int result = av_buffersink_get_frame(mix.sink, mix.frame);
        if (result == AVERROR(EAGAIN))
            return;
        if (result == AVERROR_EOF)
            break;
        check(result, "mix the audio");
        const int sent = avcodec_send_frame(mix.encoder, mix.frame);
        // The encoder holds its own reference to the samples, so the shared frame is emptied
        // before the result is checked and is ready for the next round.
        av_frame_unref(mix.frame);
        check(sent, "encode the mixed audio");
        writeMixed(mix);
    }
    if (ending) {
        check(avcodec_send_frame(mix.encoder, nullptr), "encode the mixed audio");
        writeMixed(mix);
    }
}

// A null packet flushes the decoder, which then gives up the frames it still holds. Reading until
// EAGAIN or EOF leaves the decoder able to accept the next packet.
void decodeInto(Mix& mix, std::size_t stream, const AVPacket* packet)
{
    AVCodecContext* decoder = mix.decoders[stream];
    check(avcodec_send_packet(decoder, packet), "decode an audio track");
    for (;;) {
        const int result = avcodec_receive_frame(decoder, mix.frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return;
        check(result, "decode an audio track");
        // The buffer source takes over the frame's reference and resets the frame, which is why
        // pullMixed may reuse mix.frame straight away.
        check(av_buffersrc_add_frame(mix.sources[stream], mix.frame), "mix the audio");
        pullMixed(mix, false);
    }
}

// abuffer per track -> volume -> amix -> AAC's sample format -> sink in AAC-sized frames.
void buildGraph(Mix& mix, float volume, int tracks)
{
    mix.graph = avfilter_graph_alloc();
    if (!mix.graph)
        throwFfmpegError("mix the audio", AVERROR(ENOMEM));
    AVFilterContext* amix = nullptr;
    // Two tracks give "inputs=2:normalize=0". Without normalize=0 amix would scale its inputs down
    // by their number; here they are plainly added, and the volume filters alone set the level.
    const QByteArray mixArguments = QByteArray("inputs=") + QByteArray::number(tracks) + ":normalize=0";
    check(avfilter_graph_create_filter(&amix, avfilter_get_by_name("amix"), "mix", mixArguments.constData(),
                                       nullptr, mix.graph),
          "mix the audio");
    // Counts amix inputs, not streams: with video at stream 0 and audio at 1 and 2, the tracks go
    // to inputs 0 and 1.
    int input = 0;
    for (std::size_t i = 0; i < mix.decoders.size(); ++i) {
        AVCodecContext* decoder = mix.decoders[i];
        if (!decoder)
            continue;
        char layout[64] = {};
        av_channel_layout_describe(&decoder->ch_layout, layout, sizeof layout);
        const AVStream* stream = mix.input->streams[i];
        // The source must be told exactly what the decoder delivers. A 48000 Hz stereo track may
        // give "time_base=1/48000:sample_rate=48000:sample_fmt=fltp:channel_layout=stereo". The
        // time base is the stream's, since decoded frames carry their times in it.
        const QByteArray arguments =
            QStringLiteral("time_base=%1/%2:sample_rate=%3:sample_fmt=%4:channel_layout=%5")
                .arg(stream->time_base.num)
                .arg(stream->time_base.den)
                .arg(decoder->sample_rate)
                .arg(QString::fromLatin1(av_get_sample_fmt_name(decoder->sample_fmt)))
                .arg(QString::fromLatin1(layout))
                .toLatin1();
        AVFilterContext* source = nullptr;
        check(avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), nullptr,
                                           arguments.constData(), nullptr, mix.graph),
              "mix the audio");
        AVFilterContext* level = nullptr;
        // The same factor applies to each track: at 0.5, two samples of 0.6 become 0.3 each and
        // add up to 0.6.
        const QByteArray volumeArguments = QByteArray("volume=") + QByteArray::number(double(volume));
        check(avfilter_graph_create_filter(&level, avfilter_get_by_name("volume"), nullptr,
                                           volumeArguments.constData(), nullptr, mix.graph),
              "mix the audio");
        check(avfilter_link(source, 0, level, 0), "mix the audio");
        check(avfilter_link(level, 0, amix, unsigned(input++)), "mix the audio");
        mix.sources[i] = source;
    }
    AVFilterContext* format = nullptr;
    // Converts the mix to what the encoder is opened with, so the format, rate and layout here
    // must agree with the encoder's settings in mixMovieAudio.
    check(avfilter_graph_create_filter(&format, avfilter_get_by_name("aformat"), nullptr,
                                       "sample_fmts=fltp:sample_rates=48000:channel_layouts=stereo", nullptr,
                                       mix.graph),
          "mix the audio");
    check(avfilter_graph_create_filter(&mix.sink, avfilter_get_by_name("abuffersink"), nullptr, nullptr,
                                       nullptr, mix.graph),
          "mix the audio");
    check(avfilter_link(amix, 0, format, 0), "mix the audio");
    check(avfilter_link(format, 0, mix.sink, 0), "mix the audio");
    // Checks the links and settles the formats between filters; frames can be sent only after
    // this.
    check(avfilter_graph_config(mix.graph, nullptr), "mix the audio");
}

} // namespace

// Needs an MP4 as input and throws on failure. Without audio tracks the graph and encoder are left
// out and just the video is copied.
void mixMovieAudio(const QString& inputPath, const QString& outputPath, float volume)
{
    silenceFfmpegLog();
    Mix mix;
    const QByteArray input = QFile::encodeName(inputPath);
    const QByteArray output = QFile::encodeName(outputPath);
    check(avformat_open_input(&mix.input, input.constData(), av_find_input_format("mp4"), nullptr),
          "open the movie");
    check(avformat_find_stream_info(mix.input, nullptr), "read the movie");
    check(avformat_alloc_output_context2(&mix.output, nullptr, "mp4", output.constData()),
          "create the mixed movie");
    mix.packet = av_packet_alloc();
    mix.frame = av_frame_alloc();
    if (!mix.packet || !mix.frame)
        throwFfmpegError("mix the audio", AVERROR(ENOMEM));

    const std::size_t streams = mix.input->nb_streams;
    // A stream that ends up with neither an output index nor a decoder, such as subtitles, is
    // dropped by the packet loop.
    mix.copiedTo.assign(streams, -1);
    mix.decoders.assign(streams, nullptr);
    mix.sources.assign(streams, nullptr);
    int audioTracks = 0;
    for (std::size_t i = 0; i < streams; ++i) {
        const AVStream* stream = mix.input->streams[i];
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_AUDIO) {
            const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
            if (!codec)
                throw Error(
                    QStringLiteral("The movie could not be written: an audio track cannot be decoded."));
            mix.decoders[i] = avcodec_alloc_context3(codec);
            if (!mix.decoders[i])
                throwFfmpegError("decode an audio track", AVERROR(ENOMEM));
            check(avcodec_parameters_to_context(mix.decoders[i], parameters), "decode an audio track");
            // Tells the decoder the unit of the packet times, which it needs to adjust them when
            // it trims samples.
            mix.decoders[i]->pkt_timebase = stream->time_base;
            check(avcodec_open2(mix.decoders[i], codec, nullptr), "decode an audio track");
            ++audioTracks;
            continue;
        }
        if (parameters->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        AVStream* copy = avformat_new_stream(mix.output, nullptr);
        if (!copy)
            throwFfmpegError("create the mixed movie", AVERROR(ENOMEM));
        check(avcodec_parameters_copy(copy->codecpar, parameters), "create the mixed movie");
        // The tag belongs to the source container; zero lets the MP4 muxer choose a fitting one.
        copy->codecpar->codec_tag = 0;
        copy->time_base = stream->time_base;
        mix.copiedTo[i] = copy->index;
    }

    if (audioTracks > 0) {
        buildGraph(mix, volume, audioTracks);
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            throw Error(QStringLiteral("The movie could not be written: no AAC encoder is available."));
        mix.encoder = avcodec_alloc_context3(aac);
        if (!mix.encoder)
            throwFfmpegError("encode the mixed audio", AVERROR(ENOMEM));
        mix.encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        mix.encoder->sample_rate = MovieEncoder::kSampleRate;
        av_channel_layout_default(&mix.encoder->ch_layout, MovieEncoder::kChannels);
        mix.encoder->bit_rate = kMixedBitRate;
        mix.encoder->time_base = AVRational{1, MovieEncoder::kSampleRate};
        // MP4 keeps the codec's setup data in the file header instead of in the packets. The
        // encoder must know this before it is opened.
        if (mix.output->oformat->flags & AVFMT_GLOBALHEADER)
            mix.encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        check(avcodec_open2(mix.encoder, aac, nullptr), "encode the mixed audio");
        // AAC takes frames of a fixed length. The sink now gathers samples to that size, and only
        // the last frame may be shorter. The size is known only once the encoder is open.
        av_buffersink_set_frame_size(mix.sink, unsigned(mix.encoder->frame_size));
        mix.mixed = avformat_new_stream(mix.output, nullptr);
        if (!mix.mixed)
            throwFfmpegError("create the mixed movie", AVERROR(ENOMEM));
        mix.mixed->time_base = mix.encoder->time_base;
        check(avcodec_parameters_from_context(mix.mixed->codecpar, mix.encoder), "create the mixed movie");
    }

    // Made private first: the library creates files readable by everyone.
    FileSystem::createPrivateFile(outputPath);
    check(avio_open(&mix.output->pb, output.constData(), AVIO_FLAG_WRITE), "create the mixed movie");
    // All streams must exist by now, as the header describes them, and it may change their time
    // bases.
    check(avformat_write_header(mix.output, nullptr), "write the mixed movie");
    while (av_read_frame(mix.input, mix.packet) >= 0) {
        const auto stream = std::size_t(mix.packet->stream_index);
        if (mix.copiedTo[stream] >= 0) {
            AVStream* copy = mix.output->streams[mix.copiedTo[stream]];
            av_packet_rescale_ts(mix.packet, mix.input->streams[stream]->time_base, copy->time_base);
            mix.packet->stream_index = copy->index;
            // The byte position was that of the source file; -1 marks it as unknown.
            mix.packet->pos = -1;
            check(av_interleaved_write_frame(mix.output, mix.packet), "write the mixed movie");
        } else if (mix.decoders[stream]) {
            // The packet needs a second holder because decodeInto may reach writeMixed, which
            // fills mix.packet with encoded audio while the decoder is still being read.
            AVPacket* packet = av_packet_clone(mix.packet);
            av_packet_unref(mix.packet);
            try {
                decodeInto(mix, stream, packet);
            } catch (...) {
                av_packet_free(&packet);
                throw;
            }
            av_packet_free(&packet);
        }
        // Empties packets of dropped streams; for the other two branches the packet is already
        // blank and this does nothing.
        av_packet_unref(mix.packet);
    }
    if (audioTracks > 0) {
        for (std::size_t i = 0; i < streams; ++i) {
            if (!mix.decoders[i])
                continue;
            // First the decoder's held frames go into the graph, then the null frame closes that
            // source. Amix can end only when all its inputs have ended.
            decodeInto(mix, i, nullptr);
            check(av_buffersrc_add_frame(mix.sources[i], nullptr), "mix the audio");
        }
        pullMixed(mix, true);
    }
    // The trailer writes the MP4's index, without which the file cannot be played.
    check(av_write_trailer(mix.output), "finish the mixed movie");
    // Closing here rather than in the destructor lets a failed last write be reported.
    check(avio_closep(&mix.output->pb), "finish the mixed movie");
}

} // namespace tessary
