/*
 * Inspects MP4 movies, exports an edit plan to a new MP4 and opens a plan for playing. Export and
 * playing both draw pictures and sound from a PlanDecoder, asking for different formats: the
 * export keeps the audio tracks apart and hands them to EditedMovieFile, while FfmpegPlannedReader
 * adds them into one 16-bit stereo stream. EditedMovieFile must be used in order: add the streams,
 * begin, encode, finish. Audio is fetched in step with the pictures, by filling a track up to the
 * wanted count and then taking it.
 */
#include "platform/ffmpeg/FfmpegMovieEditor.h"

#include "platform/common/Error.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/FfmpegPlanDecoder.h"
#include "platform/posix/FileSystem.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace tessary {

namespace movieedit {
namespace {

// Closes the input on every way out of inspect. A failed open leaves the pointer null, which the
// close call accepts.
struct InputCloser {
    AVFormatContext* format = nullptr;
    ~InputCloser() { avformat_close_input(&format); }
};

// The file being written, with one encoder per stream.
class EditedMovieFile {
public:
    EditedMovieFile(const QString& path, const std::stop_token& stop)
        : m_stop(stop)
    {
        m_path = QFile::encodeName(path);
        const int made = avformat_alloc_output_context2(&m_format, nullptr, "mp4", m_path.constData());
        if (made < 0 || !m_format)
            fail("making the movie", made);
        // FFmpeg polls this callback during file access, so a stop request can end a blocking
        // call. It holds the address of m_stop, so the object must stay where it was built.
        m_format->interrupt_callback = AVIOInterruptCB{&interrupted, &m_stop};
        m_packet = av_packet_alloc();
        if (!m_packet)
            fail("out of memory");
    }

    // Also cleans up after an export that was stopped or failed. The file is closed before the
    // context that points to it is freed; after finish its pointer is already null.
    ~EditedMovieFile()
    {
        for (Stream& stream : m_streams)
            avcodec_free_context(&stream.encoder);
        if (m_format && m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        av_packet_free(&m_packet);
    }

    // Returns the index that encode expects. Streams have to be added before begin, which writes
    // the header describing them.
    int addVideo(QSize size, AVRational timeBase, AVRational rate)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        // Any other H.264 encoder serves when libx264 is not built in.
        if (!codec)
            codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec)
            fail("no H.264 encoder");
        AVCodecContext* encoder = newEncoder(codec);
        encoder->width = size.width();
        encoder->height = size.height();
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = timeBase;
        encoder->framerate = rate;
        encoder->sample_aspect_ratio = AVRational{1, 1};
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", FfmpegMovieEditor::kVideoPreset, 0);
        av_dict_set(&options, "crf", FfmpegMovieEditor::kVideoQuality, 0);
        return openStream(encoder, codec, &options);
    }

    int addAudio(const AVChannelLayout& layout)
    {
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec)
            fail("no AAC encoder");
        AVCodecContext* encoder = newEncoder(codec);
        encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        encoder->sample_rate = FfmpegMovieEditor::kAudioRate;
        if (av_channel_layout_copy(&encoder->ch_layout, &layout) < 0)
            fail("out of memory");
        // The rate grows with the channels: stereo gets 2 x 96000 = 192000 bits per second.
        encoder->bit_rate = int64_t(FfmpegMovieEditor::kAudioBitRatePerChannel) * layout.nb_channels;
        // One tick is one sample, so audio times are plain sample counts.
        encoder->time_base = AVRational{1, FfmpegMovieEditor::kAudioRate};
        return openStream(encoder, codec, nullptr);
    }

    int audioFrameSize(int stream) const
    {
        const int size = m_streams[size_t(stream)].encoder->frame_size;
        // An encoder that accepts frames of any length reports 0; 1024 samples then keep the
        // pieces small.
        return size > 0 ? size : 1024;
    }

    void begin()
    {
        // Made private first: the library creates files readable by everyone.
        try {
            FileSystem::createPrivateFile(QFile::decodeName(m_path));
        } catch (const SystemError&) {
            fail("creating the movie file");
        }
        int result = avio_open2(&m_format->pb, m_path.constData(), AVIO_FLAG_WRITE,
                                &m_format->interrupt_callback, nullptr);
        // Here and after the other file operations the stop is tested before the result: a stop
        // makes the call fail, and it should surface as a stop, not as a file error.
        throwIfStopped(m_stop);
        if (result < 0)
            fail("creating the movie file", result);
        AVDictionary* options = nullptr;
        // The index goes to the front, so the movie plays while it is still being read.
        av_dict_set(&options, "movflags", "+faststart", 0);
        result = avformat_write_header(m_format, &options);
        av_dict_free(&options);
        throwIfStopped(m_stop);
        if (result < 0)
            fail("writing the movie's header", result);
    }

    // Sends one frame and writes all packets that come out, possibly none, as the encoder may hold
    // pictures back. A null frame flushes the encoder and must be the last one for its stream.
    void encode(int stream, const AVFrame* frame)
    {
        Stream& s = m_streams[size_t(stream)];
        int result = avcodec_send_frame(s.encoder, frame);
        // EOF in reply to a null frame means that the encoder was flushed before, which is
        // harmless.
        if (result < 0 && !(frame == nullptr && result == AVERROR_EOF))
            fail("encoding", result);
        for (;;) {
            result = avcodec_receive_packet(s.encoder, m_packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            if (result < 0)
                fail("encoding", result);
            // Each picture lasts one frame, the last one too, so the movie is as long as planned.
            if (m_packet->duration <= 0 && s.encoder->codec_type == AVMEDIA_TYPE_VIDEO)
                m_packet->duration = 1;
            // From the encoder's time unit to the one the muxer settled on: picture 3 at 1/30 s
            // becomes 1536 in a stream counting 1/15360 s.
            av_packet_rescale_ts(m_packet, s.encoder->time_base, s.stream->time_base);
            m_packet->stream_index = s.stream->index;
            // Takes over the packet's contents and leaves it blank for the next round, and holds
            // packets back as needed to order the streams by time.
            result = av_interleaved_write_frame(m_format, m_packet);
            throwIfStopped(m_stop);
            if (result < 0)
                fail("writing the movie", result);
        }
    }

    // Encodes planar samples in frames of the encoder's size, the last one shorter.
    void encodeAudio(int stream, const std::vector<std::vector<float>>& samples)
    {
        // All channels must hold as many samples as the first, whose length is taken for the
        // frame.
        Stream& s = m_streams[size_t(stream)];
        const qint64 count = samples.empty() ? 0 : qint64(samples.front().size());
        if (count == 0)
            return;
        FramePointer frame(av_frame_alloc());
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = s.encoder->sample_rate;
        frame->nb_samples = int(count);
        if (av_channel_layout_copy(&frame->ch_layout, &s.encoder->ch_layout) < 0 ||
            av_frame_get_buffer(frame.get(), 0) < 0)
            fail("out of memory");
        // Planar format keeps each channel in its own buffer. extended_data reaches all of them,
        // also beyond the eight that data has room for.
        for (size_t c = 0; c < samples.size(); ++c)
            std::memcpy(frame->extended_data[c], samples[c].data(), size_t(count) * sizeof(float));
        // With frames of 1024 samples the times run 0, 1024, 2048, so sound is placed by its count
        // alone and pieces must arrive without gaps.
        frame->pts = s.nextAudioSample;
        s.nextAudioSample += count;
        encode(stream, frame.get());
    }

    // Flushes the encoders, writes the trailer and closes the file, in that order, because the
    // trailer's index needs the last packets. Nothing may be encoded afterwards.
    void finish()
    {
        for (size_t i = 0; i < m_streams.size(); ++i)
            encode(int(i), nullptr);
        const int result = av_write_trailer(m_format);
        throwIfStopped(m_stop);
        if (result < 0)
            fail("finishing the movie", result);
        // The file layer remembers a failed buffered write, which the calls before may not have
        // returned.
        if (m_format->pb && m_format->pb->error < 0)
            fail("writing the movie", m_format->pb->error);
        avio_closep(&m_format->pb);
    }

private:
    struct Stream {
        AVCodecContext* encoder = nullptr;
        AVStream* stream = nullptr;
        // Time of the next audio frame, in samples per channel; unused for video.
        qint64 nextAudioSample = 0;
    };

    AVCodecContext* newEncoder(const AVCodec* codec)
    {
        AVCodecContext* encoder = avcodec_alloc_context3(codec);
        if (!encoder)
            fail("out of memory");
        // Stored at once, so the destructor frees the encoder if a later step throws.
        m_streams.push_back(Stream{encoder, nullptr, 0});
        // MP4 wants the codec's setup data in its header, and this flag has an effect only before
        // the encoder is opened.
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        return encoder;
    }

    // Completes the entry that newEncoder has just appended, so no other encoder may be created
    // between the two calls.
    int openStream(AVCodecContext* encoder, const AVCodec* codec, AVDictionary** options)
    {
        const int opened = avcodec_open2(encoder, codec, options);
        // Options the encoder does not know stay in the dictionary without failing the open, so a
        // fallback encoder may ignore the preset. They are freed before the result is checked, so
        // a failure does not leak them.
        if (options)
            av_dict_free(options);
        if (opened < 0)
            fail("opening an encoder", opened);
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (!stream)
            fail("out of memory");
        stream->time_base = encoder->time_base;
        // Must follow the opening, which is when the encoder produces its setup data.
        const int described = avcodec_parameters_from_context(stream->codecpar, encoder);
        if (described < 0)
            fail("describing a stream", described);
        m_streams.back().stream = stream;
        return int(m_streams.size()) - 1;
    }

    std::stop_token m_stop;
    QByteArray m_path;
    AVFormatContext* m_format = nullptr;
    AVPacket* m_packet = nullptr;
    // The position in this list is the stream number handed out by addVideo and addAudio.
    std::vector<Stream> m_streams;
};

// A plan decoded for playing: pictures as 32-bit RGB images, every audio track mixed into one.
class FfmpegPlannedReader final : public PlannedMovieReader {
public:
    // BGR0 has the byte order of QImage's Format_RGB32 on little-endian machines, so rows can be
    // copied as they are. The empty stop token never asks for a stop.
    FfmpegPlannedReader(const QString& source, const MovieEditPlan& plan)
        : m_decoder(source, plan, movieedit::PlanOutput{AV_PIX_FMT_BGR0, kRate, kChannels}, std::stop_token{})
    {}

    AudioFormat audioFormat() const override
    {
        // A default format stands for a plan without audio, for which audioUntil returns no bytes.
        return m_decoder.audioTracks() > 0 ? AudioFormat{kRate, kChannels} : AudioFormat{};
    }

    std::optional<PlannedFrame> nextFrame() override
    {
        const FramePointer picture = m_decoder.nextPicture();
        if (!picture)
            return std::nullopt;
        QImage image(picture->width, picture->height, QImage::Format_RGB32);
        if (image.isNull())
            fail("out of memory");
        // Copied row by row, because FFmpeg may pad its rows: linesize can exceed four bytes times
        // the width.
        for (int y = 0; y < picture->height; ++y)
            std::memcpy(image.scanLine(y), picture->data[0] + qsizetype(y) * picture->linesize[0],
                        size_t(picture->width) * 4);
        return PlannedFrame{av_rescale_q(picture->pts, m_decoder.pictureTimeBase(), kTickBase),
                            std::move(image)};
    }

    // Returns the sound from the end of the previous call up to the given movie time, as
    // interleaved 16-bit stereo. Times have to move forward: one at or before the last position
    // gives an empty array.
    QByteArray audioUntil(qint64 until) override
    {
        if (m_decoder.audioTracks() == 0)
            return {};
        // Movie ticks become samples, capped at the plan's end. Going from sample 24000 to 25600
        // gives 1600 samples per channel, which is 3200 values or 6400 bytes.
        const qint64 target =
            std::min<qint64>(av_rescale(until, kRate, kMovieTimescale), m_decoder.totalAudioSamples());
        const qint64 count = target - m_position;
        if (count <= 0)
            return {};
        // Starts as silence, so a track that delivers fewer samples simply adds nothing for the
        // rest.
        std::vector<float> mixed(size_t(count) * kChannels, 0.0f);
        for (int track = 0; track < m_decoder.audioTracks(); ++track) {
            m_decoder.fillAudio(track, count);
            const auto samples = m_decoder.takeAudio(track, count);
            for (int c = 0; c < kChannels; ++c) {
                for (size_t i = 0; i < samples[size_t(c)].size(); ++i)
                    mixed[i * kChannels + size_t(c)] += samples[size_t(c)][i];
            }
        }
        m_position = target;
        QByteArray pcm(qsizetype(mixed.size() * sizeof(int16_t)), Qt::Uninitialized);
        auto* out = reinterpret_cast<int16_t*>(pcm.data());
        // The sum of several tracks can pass full scale, and clamping avoids a wrap to the
        // opposite sign: 0.8 + 0.5 = 1.3 becomes 1.0 and is stored as 32767.
        for (size_t i = 0; i < mixed.size(); ++i)
            out[i] = int16_t(std::lround(std::clamp(mixed[i], -1.0f, 1.0f) * 32767.0f));
        return pcm;
    }

private:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;
    PlanDecoder m_decoder;
    qint64 m_position = 0;
};

} // namespace
} // namespace movieedit

// Reads only the container and stream data and throws if the file does not open as an MP4. The
// first real video stream is described; cover art, which MP4 stores as a video stream, is skipped.
MovieSource FfmpegMovieEditor::inspect(const QString& path) const
{
    silenceFfmpegLog();
    movieedit::InputCloser input;
    const QByteArray encoded = QFile::encodeName(path);
    const int opened =
        avformat_open_input(&input.format, encoded.constData(), av_find_input_format("mp4"), nullptr);
    if (opened < 0)
        movieedit::fail("opening the movie", opened);
    const int found = avformat_find_stream_info(input.format, nullptr);
    if (found < 0)
        movieedit::fail("reading the movie's tracks", found);
    const AVFormatContext& format = *input.format;

    MovieSource source;
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0)
        source.duration = double(format.duration) / AV_TIME_BASE;
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream* stream = format.streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && !source.video &&
            !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            AVRational rate = stream->avg_frame_rate;
            // Without a usable average the stream's base rate is tried; if that is missing too,
            // the rate is given as 0.
            if (rate.num <= 0 || rate.den <= 0)
                rate = stream->r_frame_rate;
            source.video = MovieSource::Video{
                .naturalSize = QSizeF(stream->codecpar->width, stream->codecpar->height),
                .transform = movieedit::displayTransform(format, int(i)),
                .nominalFrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0,
            };
        }
        if (type == AVMEDIA_TYPE_AUDIO) {
            MovieSource::AudioTrack track;
            // A start before zero, as from encoder priming, or an unknown one counts as zero.
            const qint64 start = stream->start_time == AV_NOPTS_VALUE
                                     ? 0
                                     : std::max<qint64>(0, av_rescale_q(stream->start_time, stream->time_base,
                                                                        movieedit::kTickBase));
            qint64 length = stream->duration > 0
                                ? av_rescale_q(stream->duration, stream->time_base, movieedit::kTickBase)
                                : 0;
            // A fragmented movie may not say how long a track is: it then lasts as long as the movie.
            if (stream->duration == AV_NOPTS_VALUE && std::isfinite(source.duration))
                length = std::llround(source.duration * kMovieTimescale) - start;
            if (length > 0)
                track.segments.append({start, length});
            // Added even without segments, so the list has one entry per audio stream, in stream
            // order.
            source.audio.append(track);
        }
    }
    return source;
}

void FfmpegMovieEditor::exportMovie(const QString& source, const MovieEditPlan& plan,
                                    const QString& destination, std::stop_token stop) const
{
    silenceFfmpegLog();
    movieedit::PlanDecoder decoder(source, plan, movieedit::PlanOutput{AV_PIX_FMT_YUV420P, kAudioRate, 0},
                                   stop);
    // Decoded before the output is created, so a plan without pictures fails with the destination
    // untouched.
    movieedit::FramePointer picture = decoder.nextPicture();
    if (!picture)
        movieedit::fail("the plan shows no picture");

    movieedit::EditedMovieFile file(destination, stop);
    const int video = file.addVideo(plan.crop.size(), decoder.pictureTimeBase(), decoder.pictureRate());
    std::vector<int> audio;
    for (int track = 0; track < decoder.audioTracks(); ++track)
        audio.push_back(file.addAudio(decoder.audioLayout(track)));
    file.begin();

    const qint64 total = decoder.totalAudioSamples();
    qint64 audioWritten = 0;
    // Sound is written up to each picture's time, so the tracks stay interleaved.
    const auto writeAudioUntil = [&](qint64 until, bool last) {
        // Only whole encoder frames are written until the last call, which also writes the shorter
        // rest. If 3072 of 4000 samples are out, the last call writes 928.
        until = std::min(until, total);
        for (int track = 0; track < decoder.audioTracks(); ++track) {
            const int frameSize = file.audioFrameSize(audio[size_t(track)]);
            qint64 position = audioWritten;
            while (position + (last ? 1 : frameSize) <= until) {
                const qint64 count = std::min<qint64>(frameSize, until - position);
                decoder.fillAudio(track, count);
                const auto samples = decoder.takeAudio(track, count);
                // A track that runs dry early ends its loop here, which would otherwise never
                // advance.
                if (samples.empty() || samples.front().empty())
                    break;
                file.encodeAudio(audio[size_t(track)], samples);
                position += qint64(samples.front().size());
            }
            // Each track starts from the same position, so the shared count moves on only after
            // the last one.
            if (track == decoder.audioTracks() - 1)
                audioWritten = position;
        }
    };

    while (picture) {
        // Clears the picture type left from decoding, so the encoder decides for itself where key
        // frames go.
        picture->pict_type = AV_PICTURE_TYPE_NONE;
        file.encode(video, picture.get());
        // The end of this picture, in samples. At 30 pictures per second the first ends at 1600,
        // which lets one frame of 1024 out; the second ends at 3200, which brings the total to
        // 3072.
        const qint64 time =
            av_rescale_q(picture->pts + 1, decoder.pictureTimeBase(), AVRational{1, kAudioRate});
        writeAudioUntil(time, false);
        picture = decoder.nextPicture();
    }
    // Writes the remaining sound, also any that lasts beyond the final picture, before finish
    // flushes the encoders.
    writeAudioUntil(total, true);
    file.finish();
}

std::unique_ptr<PlannedMovieReader> FfmpegMovieEditor::openPlan(const QString& source,
                                                                const MovieEditPlan& plan) const
{
    silenceFfmpegLog();
    return std::make_unique<movieedit::FfmpegPlannedReader>(source, plan);
}

} // namespace tessary
