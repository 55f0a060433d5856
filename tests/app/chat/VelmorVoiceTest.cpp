// Voice input's state machine over a scripted recogniser, this system's plain "not available",
// and the add-on switches against a helper that answers or does not.
#include <gtest/gtest.h>

#include "Velmor/chat/SpeechInput.h"
#include "Velmor/chat/VelmorAddOnSwitches.h"
#include "Velmor/chat/VelmorVoice.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

using VelmorVoicePhase = VelmorVoice::Phase;

class ScriptedSpeech final : public SpeechInput {
public:
    bool speech = true, microphone = true;
    bool holdAuthorization = false;
    std::function<void(bool, bool)> pendingAuthorization;
    std::function<void(double)> level;
    std::function<void(std::optional<std::string>, bool, bool)> result;
    int cancels = 0, ends = 0;

    std::optional<std::string> unavailable() const override { return std::nullopt; }
    void authorize(std::function<void(bool, bool)> done) override {
        if (holdAuthorization)
            pendingAuthorization = std::move(done);
        else
            done(speech, microphone);
    }
    std::optional<std::string> recognizerProblem(const std::string&) override { return std::nullopt; }
    std::optional<std::string> start(std::function<void(double)> l,
                                     std::function<void(std::optional<std::string>, bool, bool)> r) override {
        level = std::move(l);
        result = std::move(r);
        return std::nullopt;
    }
    void endAudio() override { ++ends; }
    void cancel() override { ++cancels; }
};

class Voice : public ::testing::Test, protected test::ChatFixture {
protected:
    ScriptedSpeech speech;
    std::vector<std::string> sent;
    std::vector<std::string> voiceLog;
    std::unique_ptr<VelmorVoice> voice;

    void SetUp() override {
        composer.setSenders([this](auto& t, auto&, bool) { sent.push_back(t); }, {});
        VelmorVoice::Deps d;
        d.speech = &speech;
        d.composer = &composer;
        d.clock = &clock;
        d.log = [this](const std::string& l) { voiceLog.push_back(l); };
        voice = std::make_unique<VelmorVoice>(d);
    }
};

TEST_F(Voice, HoldingTheChatButtonWritesTheDraftLiveAndSendsOnRelease) {
    composer.setDraft("  earlier ");
    voice->begin(std::nullopt);
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Listening);
    speech.level(0.1);
    EXPECT_DOUBLE_EQ(voice->level(), 0.375);  // half-way to 0.75
    speech.result(std::string("two words"), false, false);
    EXPECT_EQ(composer.draft(), "earlier two words");
    voice->begin(std::nullopt);  // a second press is ignored
    voice->end(true);
    EXPECT_EQ(speech.ends, 1);
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Listening);
    clock.advance(0.6);
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Idle);
    EXPECT_EQ(voice->level(), 0);
    EXPECT_EQ(sent, std::vector<std::string>{"earlier two words"});
    EXPECT_EQ(voiceLog.back(), "Velmor voice: heard 2 word(s) in 0.6 s, sent");
}

TEST_F(Voice, AFinalResultWhileHeldEndsWithoutSendingAndAWordBoxNeverSends) {
    std::string box = "Decide";
    VelmorVoice::Target target{"capture", [&] { return box; }, [&](const std::string& t) { box = t; }};
    voice->begin(target);
    EXPECT_EQ(voice->targetKey(), "capture");
    speech.result(std::string("later"), true, false);
    EXPECT_EQ(box, "Decide later");
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Idle);
    EXPECT_FALSE(voice->targetKey());
    voice->end(true);
    clock.advance(1);
    EXPECT_TRUE(sent.empty());

    // A release before the permissions are answered ends idle without listening.
    speech.holdAuthorization = true;
    voice->begin(std::nullopt);
    voice->end(true);
    speech.pendingAuthorization(true, true);
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Idle);
    EXPECT_TRUE(sent.empty());
}

TEST_F(Voice, RefusedPermissionsAndThisSystemSayWhy) {
    speech.speech = false;
    speech.microphone = false;
    voice->begin(std::nullopt);
    EXPECT_EQ(voice->phase(), VelmorVoicePhase::Unavailable);
    EXPECT_EQ(voice->sentence().rfind("Speech Recognition and Microphone is off for Velmor. ", 0), 0u);

    NoSpeechInput none;
    bool steppedAside = false;
    VelmorVoice::Deps d;
    d.speech = &none;
    d.composer = &composer;
    d.clock = &clock;
    d.stepAside = [&](bool, const std::string&) { steppedAside = true; };
    d.log = [](const std::string&) {};
    VelmorVoice here(d);
    here.begin(std::nullopt);
    EXPECT_EQ(here.phase(), VelmorVoicePhase::Unavailable);
    EXPECT_EQ(here.sentence(), "Voice input is not available on this system. Typing still works.");
    EXPECT_FALSE(steppedAside);
    here.end(true);
    EXPECT_EQ(here.phase(), VelmorVoicePhase::Unavailable);
    EXPECT_DOUBLE_EQ(VelmorVoice::nextLevel(0, 0), 0);
    EXPECT_DOUBLE_EQ(VelmorVoice::nextLevel(1, 1), 1);
}

TEST(AddOnSwitches, TheHelpersListIsTheTruth) {
    test::FakeChatLink link;
    VelmorAddOnSwitches model(link);
    EXPECT_FALSE(model.statusLine());
    model.load();
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kUnreachable);
    link.serverList = nlohmann::json::array();
    model.load();
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kNoneYet);
    link.serverList = nlohmann::json::array({{{"server", "github"}, {"askEachCall", false}}});
    model.load();
    EXPECT_FALSE(model.statusLine());
    link.switchTaken = false;
    model.flip("github", true);
    EXPECT_EQ(link.switches.back(), (nlohmann::json{{"server", "github"}, {"askEachCall", true}}));
    EXPECT_EQ(model.failed(), VelmorAddOnSwitches::kNotTaken);
    EXPECT_FALSE(model.busy("github"));
    EXPECT_FALSE(model.servers()[0].askEachCall);  // snapped back to the helper's value
    link.serverList.reset();
    link.switchTaken = true;
    model.flip("github", true);
    EXPECT_FALSE(model.failed());
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kUnreachable);
    EXPECT_TRUE(model.servers()[0].askEachCall);  // rows stay when the list cannot be fetched
}

}  // namespace
}  // namespace velmor
