#include "support/PulseServer.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace tessary::test;

// The sound tests need a server of their own here: one that comes up, with its devices, and plays tones.
TEST(PulseServer, startsPrivatelyWithItsNullDevicesAndPlaysTones)
{
    PulseServer server;
    EXPECT_TRUE(server.address().startsWith("unix:/"));
    QProcess pactl;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PULSE_SERVER", server.address());
    pactl.setProcessEnvironment(environment);
    const int tone = server.playTone(PulseServer::kSpeakers, 440);
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    ASSERT_TRUE(pactl.waitForFinished(10000));
    EXPECT_FALSE(pactl.readAllStandardOutput().trimmed().isEmpty());
    server.stopTone(tone);
    pactl.start("pactl", {"get-default-source"});
    ASSERT_TRUE(pactl.waitForFinished(10000));
    EXPECT_EQ(pactl.readAllStandardOutput().trimmed(), PulseServer::kMicrophone);
}
