#include "core/recording/RecordingStream.h"

#include "core/common/AtomicFile.h"
#include "platform/MovieEncoder.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QFileInfo>

namespace tessary {

RecordingStream::RecordingStream(std::unique_ptr<RecordingWriter> writer)
    : m_writer(std::move(writer))
{}

RecordingStream::~RecordingStream()
{
    stopCapture();
}

void RecordingStream::stopCapture()
{
    m_screen.reset();
    m_system.reset();
    m_microphone.reset();
}

void configureStream(StreamConfiguration& configuration, const RecordingOptions& options)
{
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000) / 30;
    configuration.queueDepth = 5;
    configuration.showsCursor = options.cursor;
    configuration.shouldBeOpaque = true;
    configuration.capturesAudio = options.systemAudio;
    configuration.excludesCurrentProcessAudio = true;
    configuration.sampleRate = 48000;
    configuration.channelCount = 2;
    configuration.captureMicrophone = options.microphone;
    configuration.microphoneCaptureDeviceID =
        options.microphoneID.isEmpty() ? std::nullopt : std::optional<QString>(options.microphoneID);
}

std::unique_ptr<RecordingStream> openStream(const RecordingTarget& target, const RecordingSession& session,
                                            const RecordingOptions& options, RecordingSources sources,
                                            std::function<void(const QString&)> handleWriterFailure,
                                            std::stop_token stop)
{
    throwIfStopped(stop);
    const StreamConfiguration& configuration = target.configuration;
    auto stream = std::make_unique<RecordingStream>(RecordingWriter::create(
        session.url.toLocalFile(),
        RecordingWriter::Options{.size = QSize(configuration.width, configuration.height),
                                 .systemAudio = options.systemAudio,
                                 .microphone = options.microphone}));
    RecordingWriter* writer = stream->m_writer.get();
    writer->setOnFailure(std::move(handleWriterFailure));
    const auto failed = [writer](const QString& message) { writer->streamFailed(message); };

    // The microphone: the chosen one while it is still there, else the default one.
    QString microphone;
    if (options.microphone) {
        const QList<MicrophoneDevice> devices = sources.audio.microphones();
        // Nothing is staged for recovery after a failed start, so the text says only what to do.
        if (devices.isEmpty())
            throw Error(QString(kNoMicrophoneMessage));
        for (const MicrophoneDevice& device : devices) {
            if (!options.microphoneID.isEmpty() && device.uniqueID == options.microphoneID) {
                microphone = device.uniqueID;
                break;
            }
        }
    }
    throwIfStopped(stop);

    // Sound first, so that the first frame, which starts the movie, finds it flowing.
    if (options.systemAudio)
        stream->m_system = sources.audio.startSystemAudio(
            [writer](std::vector<float> samples, std::chrono::nanoseconds time) {
                writer->appendAudio(RecordingWriter::AudioSource::system, std::move(samples), time);
            },
            failed);
    if (options.microphone)
        stream->m_microphone = sources.audio.startMicrophone(
            microphone,
            [writer](std::vector<float> samples, std::chrono::nanoseconds time) {
                writer->appendAudio(RecordingWriter::AudioSource::microphone, std::move(samples), time);
            },
            failed);
    // A sound server may start to deliver a while after the capture began (PulseAudio's null output, the
    // usual one of a computer without a sound card, hands its sound on in blocks of up to two seconds): the
    // screen waits for it, so that the movie has its sound from the first frame.
    const auto deadline = std::chrono::steady_clock::now() + kSoundStartLimit;
    for (AudioStream* sound : {stream->m_system.get(), stream->m_microphone.get()}) {
        if (sound)
            sound->awaitSound(deadline, stop);
    }
    throwIfStopped(stop);
    stream->m_screen = sources.screen.start(
        ScreenStreamSettings{.window = target.window,
                             .area = target.area,
                             .showsCursor = configuration.showsCursor,
                             .minimumFrameInterval = configuration.minimumFrameInterval.count() > 0
                                                         ? configuration.minimumFrameInterval
                                                         : RecordingWriter::kFrameDuration},
        [writer](const QImage& frame, std::chrono::nanoseconds time) {
            writer->appendVideoFrame(frame, time);
        },
        failed);
    return stream;
}

QList<MicrophoneDevice> microphoneDevices(AudioCapture& audio)
{
    return audio.microphones();
}

QString mixedMoviePath(const QString& path)
{
    const QFileInfo info(path);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".mixed.mp4");
}

void mixAudioTracks(const QString& path)
{
    const QString mixed = mixedMoviePath(path);
    mixMovieAudio(path, mixed, 0.8f);
    // The copy is on disk before it takes the movie's name, and the new name before anything goes on.
    AtomicFile::syncFile(mixed);
    if (const int error = FileSystem::rename(mixed, path); error != 0)
        throw SystemError(error, QStringLiteral("replace the recording with"), mixed);
    AtomicFile::syncDirectory(QFileInfo(path).path());
}

} // namespace tessary
