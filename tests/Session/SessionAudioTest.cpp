#include "Platform/AudioDevices.h"
#include "SessionFixture.h"
#include "Toolbox/AudioOutputSwitch.h"
#include "Toolbox/VorlixGlobal.h"
#include "support/PrivatePulse.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace sessiontest;

namespace {

// A private PulseAudio with null sinks; the first one is the default.
class SessionAudio : public testsupport::PrivatePulse
{
};

} // namespace

TEST_F(SessionAudio, CastSwitchesToVorlixAudioAndStopRestoresTheOutputOfTheStart)
{
    start({"Speakers", "VorlixAudio", "Headset"});
    SessionFixture f;
    f.screen->startCastOperator();
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    EXPECT_EQ(VorlixGlobal::getDefaultAudioId(), f.screen->defaultAudioId());
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));

    // The user picks another output meanwhile: the stop still restores the one of the start.
    pactl({"set-default-sink", "Headset"});
    f.screen->cast_stopCastOperator();
    EXPECT_EQ(defaultSink(), "Speakers");
}

TEST_F(SessionAudio, DisconnectRestoresTheOutputBeforeTheListReturns)
{
    start({"Speakers", "VorlixAudio"});
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    QString atList;
    f.list.onDisconnect = [&] { atList = defaultSink(); };
    f.screen->connectSucceed_disconnectButton()->click();
    EXPECT_EQ(f.list.calls, 1);
    EXPECT_EQ(atList, "Speakers");
}

TEST_F(SessionAudio, RecastKeepsTheOutputOfTheFirstStart)
{
    start({"Speakers", "VorlixAudio"});
    SessionFixture f;
    f.screen->startCastOperator();
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    // Each attempt saves the output anew after the previous one restored it.
    f.screen->mirrorStatus(-6);
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    f.screen->mirrorStatus(-1);
    EXPECT_EQ(defaultSink(), "Speakers");
}

TEST_F(SessionAudio, AVirtualOutputLeftOverAsTheDefaultIsNeverTheOneToGoBackTo)
{
    // After a crash mid-cast the default output is still ours.
    start({"VorlixAudio", "Speakers", "Headset"});
    ASSERT_EQ(defaultSink(), "VorlixAudio");
    VorlixGlobal::setDefaultAudioId(0); // a new process knows of no earlier device
    SessionFixture f;
    f.screen->startCastOperator();
    EXPECT_EQ(defaultSink(), "VorlixAudio");
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    EXPECT_EQ(VorlixGlobal::getDefaultAudioId(), f.screen->defaultAudioId());
    ASSERT_TRUE(waitFor([&] { return f.rtspPeer.connections() == 1 && !f.rtspPeer.received(0).isEmpty(); }));
    f.screen->cast_stopCastOperator();
    EXPECT_EQ(defaultSink(), "Speakers");

    ASSERT_TRUE(waitFor([&] { return !f.screen->isMirroring(); }));
    // The next cast of the session keeps the device it already went back to.
    pactl({"set-default-sink", "VorlixAudio"});
    f.screen->startCastOperator();
    EXPECT_EQ(AudioDevices::nameOfId(f.screen->defaultAudioId()), "Speakers");
    f.screen->cast_disConnectOperator();
    EXPECT_EQ(defaultSink(), "Speakers");
}
