#pragma once

#include <QProcess>
#include <QString>

#include <memory>

namespace tessary::test {

// A private PulseAudio server in a private runtime folder, with null devices only: "tessary_speakers", the
// default output, and "tessary_mic", the default input, which hears whatever plays into the null output
// "tessary_mic_feed". Sounds are sine tones the server makes itself. Stopped with the object. Never the
// host's sound.
class PulseServer {
public:
    static constexpr const char* kSpeakers = "tessary_speakers";
    static constexpr const char* kMicrophoneFeed = "tessary_mic_feed";
    static constexpr const char* kMicrophone = "tessary_mic";

    // Throws std::runtime_error when the server does not come up.
    PulseServer();
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // "unix:<folder>/native", for PULSE_SERVER.
    QString address() const;
    // Points this process's sound clients (PULSE_SERVER) at the server.
    void useInThisProcess() const;

    // Plays a sine tone into output until stopTone; answers what stopTone takes.
    int playTone(const QString& output, int frequency);
    void stopTone(int tone);

    // A suspended input delivers nothing to its captures until it is resumed.
    void suspendSource(const QString& source, bool suspended);

private:
    QString pactl(const QStringList& arguments);

    QString m_folder;
    std::unique_ptr<QProcess> m_server;
};

} // namespace tessary::test
