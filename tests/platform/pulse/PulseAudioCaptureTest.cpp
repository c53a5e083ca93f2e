#include "platform/pulse/PulseAudioCapture.h"

#include "support/PulseServer.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>

using namespace tessary;
using namespace tessary::test;
using namespace std::chrono_literals;

namespace {

TEST(PulseAudioCapture, waitingForTheFirstSoundEndsWithItOrAtTheDeadlineOrTheStop)
{
    PulseServer server;
    server.useInThisProcess();
    server.suspendSource(PulseServer::kMicrophone, true);
    PulseAudioCapture audio;
    std::atomic<int> buffers{0};
    const auto stream = audio.startMicrophone(
        PulseServer::kMicrophone, [&](std::vector<float>, std::chrono::nanoseconds) { ++buffers; },
        [](const QString&) {});

    // Nothing comes from a suspended input: the deadline ends the wait, and so does a stop.
    stream->awaitSound(std::chrono::steady_clock::now() + 200ms, {});
    std::stop_source stop;
    stop.request_stop();
    stream->awaitSound(std::chrono::steady_clock::now() + 1h, stop.get_token());
    EXPECT_EQ(buffers, 0);

    // Resumed, it delivers after a while (a null output's monitor hands on its sound in blocks).
    server.suspendSource(PulseServer::kMicrophone, false);
    stream->awaitSound(std::chrono::steady_clock::now() + 1h, {});
    EXPECT_GT(buffers, 0);
}

TEST(PulseAudioCapture, listsTheInputsThatMonitorNoOutput)
{
    PulseServer server;
    server.useInThisProcess();
    // The two null outputs' monitors are left out; the remapped input is the one microphone.
    const QList<MicrophoneDevice> devices = PulseAudioCapture().microphones();
    ASSERT_EQ(devices.size(), 1);
    EXPECT_EQ(devices[0].uniqueID, QString::fromLatin1(PulseServer::kMicrophone));
    EXPECT_FALSE(devices[0].localizedName.isEmpty());
}

TEST(PulseAudioCapture, listsNothingWithoutAServer)
{
    TemporaryFolder folder;
    qputenv("PULSE_SERVER", ("unix:" + folder.path() + "/native").toUtf8());
    EXPECT_TRUE(PulseAudioCapture().microphones().isEmpty());
    qunsetenv("PULSE_SERVER");
}

} // namespace
