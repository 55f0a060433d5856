// Voice input through the real parts: the capture over Qt Multimedia and PocketSphinx, against a
// private PulseAudio server whose input hears espeak-ng, and the microphone-in-use check that sees it.
// Without a sound server the microphone is simply not found.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/core/QtClock.h"
#include "platform/audio/AudioCapture.h"
#include "platform/microphone/MicrophoneInUse.h"
#include "platform/speech/SpeechRecognizer.h"
#include "tests/support/PrivateSoundServer.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Phase = VelmorVoice::Phase;
constexpr const char* kModels = "/usr/share/pocketsphinx/model";

struct RealVoice {
    QtClock clock;
    std::vector<std::string> lines;
    VelmorVoice voice{VelmorVoice::Deps{
        .composer = nullptr,
        .clock = &clock,
        .locale = [] { return std::string("en_US"); },
        .recognizer = [](const std::string& locale) { return makeSpeechRecognizer(locale, {kModels}); },
        .capture = [] { return makeAudioCapture(); },
        .sendDraft = {},
        .log = [this](const std::string& line) { lines.push_back(line); },
    }};
};

bool has(const std::string& text, const std::string& word) {
    return (" " + text + " ").find(" " + word + " ") != std::string::npos;
}

TEST(VoiceSoundServer, SpokenWordsFillTheFieldAndTheInputCountsAsInUseWhileListening) {
    test::PrivateSoundServer server;
    EXPECT_EQ(soundServerInputRunning(), std::optional(false));

    RealVoice real;
    VelmorVoice& voice = real.voice;
    double loudest = 0;
    int buffers = 0;
    QObject::connect(&voice, &VelmorVoice::levelChanged, [&] {
        ++buffers;
        loudest = std::max(loudest, voice.level());
    });
    std::string field = "Note:";
    voice.begin(
        VelmorVoice::Target{"capture", [&] { return field; }, [&](const std::string& t) { field = t; }});
    ASSERT_TRUE(::velmor::test::waitFor([&] { return voice.phase() != Phase::Asking; }, 30000));
    ASSERT_EQ(voice.phase(), Phase::Listening) << voice.sentence();
    EXPECT_EQ(real.lines.back(),
              "Velmor voice: listening, on device (en-US), requiresOnDeviceRecognition=true");
    EXPECT_TRUE(::velmor::test::waitFor([] { return microphoneInUse(); }, 30000));

    // The virtual input settles in its first second; a person never speaks that soon after pressing.
    ASSERT_TRUE(::velmor::test::waitFor([&] { return buffers >= 50; }, 30000));
    // The clearest words of the sentence are heard while the button is held; under load the
    // recogniser may lag behind the speech, so the test waits for the words, not for a time.
    server.speak("remember to call the doctor tomorrow");
    EXPECT_TRUE(::velmor::test::waitFor(
        [&] { return has(voice.heard(), "remember") && has(voice.heard(), "tomorrow"); }, 120000))
        << voice.heard();
    EXPECT_GT(loudest, 0.3);
    server.finishSpeaking();

    voice.end(false);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return voice.phase() == Phase::Idle; }, 30000));
    EXPECT_EQ(field, "Note: " + voice.heard());
    EXPECT_EQ(voice.level(), 0);
    EXPECT_FALSE(voice.targetKey());
    EXPECT_EQ(real.lines.back().rfind("Velmor voice: heard ", 0), 0u) << real.lines.back();
    EXPECT_EQ(real.lines.back().find(", sent"), std::string::npos);
    // The capture is closed: nobody records from the input any more.
    EXPECT_TRUE(
        ::velmor::test::waitFor([] { return soundServerInputRunning() == std::optional(false); }, 30000));

    // A second session uses the loaded model and hears again.
    voice.begin(std::nullopt);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return voice.phase() == Phase::Listening; }, 30000));
    buffers = 0;
    ASSERT_TRUE(::velmor::test::waitFor([&] { return buffers >= 50; }, 30000));
    server.speak("remember to call the doctor tomorrow");
    EXPECT_TRUE(::velmor::test::waitFor([&] { return has(voice.heard(), "tomorrow"); }, 120000))
        << voice.heard();
    voice.end(false);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return voice.phase() == Phase::Idle; }, 30000));
}

TEST(VoiceSoundServer, WithoutASoundServerNoMicrophoneIsFound) {
    test::TempFolder nowhere("velmor-no-sound");
    ::setenv("PULSE_SERVER", ("unix:" + nowhere.path() + "/native").c_str(), 1);
    ::setenv("PULSE_COOKIE", (nowhere.path() + "/cookie").c_str(), 1);
    EXPECT_EQ(soundServerInputRunning(), std::nullopt);
    RealVoice real;
    real.voice.begin(std::nullopt);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return real.voice.phase() != Phase::Asking; }, 30000));
    EXPECT_EQ(real.voice.phase(), Phase::Unavailable);
    EXPECT_EQ(real.voice.sentence(), "No microphone found. Typing still works.");
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_COOKIE");
}

}  // namespace
}  // namespace velmor
