// Voice input's state machine over a fake microphone and a fake recogniser, case by case, and the
// add-on switches against a helper that answers or does not.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorAddOnSwitches.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/core/FakeClock.h"
#include "platform/audio/FakeAudioCapture.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

using VelmorVoicePhase = VelmorVoice::Phase;

// One voice input over fakes: a microphone whose format and start the case sets, and a recogniser
// installed for the locales the case names.
struct Rig {
    // Every fake here is declared before voice, so it outlives it: voice holds pointers to clock
    // and composer, and its callbacks capture this Rig, which must therefore stay where it was
    // built.
    FakeClock clock;
    ChatComposerState composer;
    // Each capture handed out shares this script, so a case can set the format or start error
    // beforehand and still look at running and tap once the voice owns the capture.
    std::shared_ptr<FakeAudioCapture::Script> mic = std::make_shared<FakeAudioCapture::Script>();
    std::shared_ptr<FakeSpeechRecognizer> recognizer = std::make_shared<FakeSpeechRecognizer>();
    // The name has a hyphen while locale has an underscore, so with these defaults the lookup of
    // en_US finds nothing and the one for en-US succeeds.
    std::set<std::string> models{"en-US"};
    std::string locale = "en_US";
    std::vector<std::string> asked;  // the locales a recogniser was asked for
    std::vector<std::string> sent;   // the drafts sent as chat turns
    std::vector<std::string> lines;  // the log
    std::string box = "Decide";      // a word box's text
    std::unique_ptr<VelmorVoice> voice;

    Rig() {
        voice = std::make_unique<VelmorVoice>(VelmorVoice::Deps{
            .composer = &composer,
            .clock = &clock,
            .locale = [this] { return locale; },
            .recognizer = [this](const std::string& l) -> std::shared_ptr<SpeechRecognizer> {
                asked.push_back(l);
                // Null tells the voice there is no model for this locale. Otherwise it gets the
                // one fake that the case speaks through.
                return models.count(l) ? recognizer : nullptr;
            },
            .capture = [this] { return std::make_unique<FakeAudioCapture>(mic); },
            .sendDraft = [this] { sent.push_back(composer.draft()); },
            .log = [this](const std::string& l) { lines.push_back(l); },
        });
    }

    // What the capture's and the recogniser's threads posted reaches the main thread.
    void run() { QCoreApplication::processEvents(); }
    // The checks that follow begin run in posted events, so run() is what brings the voice to
    // Listening or Unavailable.
    void press() { voice->begin(std::nullopt), run(); }
    void tapBox() {
        voice->begin(VelmorVoice::Target{"capture", [this] { return box; },
                                         [this](const std::string& t) { box = t; }});
        run();
    }
    // The words are the whole phrase heard so far, not an addition to the last result.
    void hear(const std::string& words, bool final = false) {
        recognizer->give(SpeechResult{words, final, std::nullopt});
        run();
    }
};

// Each case is a few steps a person and the machine take, then what must hold.
enum class Step {
    Press,
    TapBox,
    Run,
    Release,
    ReleaseBox,
    HearTwo,
    HearMore,
    FinalTwo,
    FinalEmpty,
    Error,
    Wait
};

// An expected value left out is still checked as empty, except lastLine, where empty means the log
// is not looked at.
struct Case {
    const char* name;
    std::vector<Step> steps;
    VelmorVoicePhase phase;
    std::vector<std::string> sent = {};
    std::string draft = "";
    std::string sentence = "";
    std::string lastLine = "";
    // Runs after the draft is set and before the first step, so it can replace the draft or break
    // the microphone.
    std::function<void(Rig&)> given = {};
};

// Press, TapBox and Wait leave posted events waiting, which lets a case release before the checks
// have run; the other steps handle the events themselves.
void take(Rig& r, Step s) {
    switch (s) {
        case Step::Press:
            return r.voice->begin(std::nullopt);
        case Step::TapBox:
            return r.voice->begin(VelmorVoice::Target{"capture", [&r] { return r.box; },
                                                      [&r](const std::string& t) { r.box = t; }});
        case Step::Run:
            return r.run();
        case Step::Release:
            // true asks for the draft to be sent when the session finishes, false only ends it. A
            // listening session stays open after either, waiting for final words, an error or the
            // timer.
            return r.voice->end(true), r.run();
        case Step::ReleaseBox:
            return r.voice->end(false), r.run();
        case Step::HearTwo:
            return r.hear("two words");
        case Step::HearMore:
            return r.hear("two words more");
        case Step::FinalTwo:
            return r.hear("two words", true);
        case Step::FinalEmpty:
            return r.recognizer->give(SpeechResult{std::nullopt, true, std::nullopt}), r.run();
        case Step::Error:
            return r.recognizer->give(SpeechResult{std::nullopt, false, "gone"}), r.run();
        case Step::Wait:
            // The finish timer hangs on the fake clock, so advancing by exactly the wait fires it
            // without real time passing.
            return r.clock.advance(VelmorVoice::kFinishAfterRelease);
    }
}

TEST(Voice, SessionsFromPressToSend) {
    using S = Step;
    // Unless given changes it, the draft starts as "  earlier " with its outer spaces. Words trim
    // it and follow after one space, giving "earlier two words"; a draft that still has its spaces
    // shows the voice left it alone. The seconds in the log come from the fake clock, so they are
    // 0.0 unless Wait moved it.
    const std::vector<Case> cases = {
        {"held, two words, released: the draft is sent after 0.6 s",
         {S::Press, S::Run, S::HearTwo, S::Release},
         VelmorVoicePhase::Listening,
         {},
         "earlier two words"},
        {"and 0.6 s later",
         {S::Press, S::Run, S::HearTwo, S::Release, S::Wait},
         VelmorVoicePhase::Idle,
         {"earlier two words"},
         "earlier two words",
         "",
         "Velmor voice: heard 2 word(s) in 0.6 s, sent"},
        {"the final words after release finish at once",
         {S::Press, S::Run, S::HearTwo, S::Release, S::FinalTwo},
         VelmorVoicePhase::Idle,
         {"earlier two words"},
         "earlier two words",
         "",
         "Velmor voice: heard 2 word(s) in 0.0 s, sent"},
        {"released before the checks ran: nothing listens, nothing is sent",
         {S::Press, S::Release, S::Run, S::Wait},
         VelmorVoicePhase::Idle,
         {},
         "  earlier "},
        {"a final result while held ends without sending; the release changes nothing",
         {S::Press, S::Run, S::FinalTwo, S::Release, S::Wait},
         VelmorVoicePhase::Idle,
         {},
         "earlier two words",
         "",
         "Velmor voice: heard 2 word(s) in 0.0 s"},
        {"released asking to send with nothing heard: nothing sent, the line still says sent",
         {S::Press, S::Run, S::Release, S::FinalEmpty},
         VelmorVoicePhase::Idle,
         {},
         "  earlier ",
         "",
         "Velmor voice: heard 0 word(s) in 0.0 s, sent"},
        {"an error while held changes nothing",
         {S::Press, S::Run, S::HearTwo, S::Error},
         VelmorVoicePhase::Listening,
         {},
         "earlier two words"},
        {"an error after release finishes at once",
         {S::Press, S::Run, S::HearTwo, S::Release, S::Error},
         VelmorVoicePhase::Idle,
         {"earlier two words"},
         "earlier two words"},
        {"a word box never sends; its field holds its text and the words",
         {S::TapBox, S::Run, S::HearTwo, S::ReleaseBox, S::FinalTwo},
         VelmorVoicePhase::Idle,
         {},
         "  earlier ",
         "",
         "Velmor voice: heard 2 word(s) in 0.0 s"},
        {"a second press while listening is ignored: the box keeps its session",
         {S::TapBox, S::Run, S::Press, S::Run, S::HearMore},
         VelmorVoicePhase::Listening,
         {},
         "  earlier "},
        {"the draft empty: the words alone",
         {S::Press, S::Run, S::HearTwo, S::Release, S::Wait},
         VelmorVoicePhase::Idle,
         {"two words"},
         "two words",
         "",
         "",
         [](Rig& r) { r.composer.setDraft(" \n"); }},
        {"no model for the language nor for en-US",
         {S::Press, S::Run},
         VelmorVoicePhase::Unavailable,
         {},
         "  earlier ",
         "Speech recognition does not support German on this computer. Install the package "
         "pocketsphinx-en-us to speak English instead, then try again. Typing still works.",
         "Velmor voice: refused, Speech recognition does not support German on this computer. Install the "
         "package pocketsphinx-en-us to speak English instead, then try again. Typing still works.",
         [](Rig& r) {
             // Both settings are needed: with the locale alone changed, the lookup would fall back
             // to en-US and listen, as the next case shows.
             r.locale = "de_DE";
             r.models = {};
         }},
        {"no model for the language: en-US listens",
         {S::Press, S::Run},
         VelmorVoicePhase::Listening,
         {},
         "  earlier ",
         "",
         "Velmor voice: listening, on device (en-US), requiresOnDeviceRecognition=true",
         [](Rig& r) { r.locale = "de_DE"; }},
        {"an input without channels",
         {S::Press, S::Run},
         VelmorVoicePhase::Unavailable,
         {},
         "  earlier ",
         "No microphone found. Typing still works.",
         "",
         [](Rig& r) {
             // A format without channels counts as no microphone at all, so its sentence differs
             // from that of an input that fails to start.
             r.mic->format = {0, 0};
         }},
        {"an input that does not start",
         {S::Press, S::Run, S::Release, S::Wait},
         VelmorVoicePhase::Unavailable,
         {},
         "  earlier ",
         "The microphone could not start: the input is busy",
         "",
         [](Rig& r) { r.mic->startError = "the input is busy"; }},
    };
    for (const Case& c : cases) {
        Rig r;
        r.composer.setDraft("  earlier ");
        if (c.given) c.given(r);
        for (Step s : c.steps) take(r, s);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.voice->phase(), c.phase);
        EXPECT_EQ(r.voice->sentence(), c.sentence);
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.composer.draft(), c.draft);
        if (!c.lastLine.empty()) {
            // Calling back() on an empty vector is undefined, so a case that logged nothing
            // compares as empty and fails with a readable message.
            EXPECT_EQ(r.lines.empty() ? "" : r.lines.back(), c.lastLine);
        }
        if (c.phase != VelmorVoicePhase::Listening) {
            // Nothing keeps the microphone open or a recognition running once a session is over.
            EXPECT_FALSE(r.mic->running);
            EXPECT_FALSE(r.mic->tap);
            // A false from give shows that no recognition was there to take the result.
            EXPECT_FALSE(r.recognizer->give(SpeechResult{"late", false, std::nullopt}));
        }
    }
}

TEST(Voice, AWordBoxIsFilledLiveAndForgottenAtTheEnd) {
    Rig r;
    r.tapBox();
    EXPECT_EQ(r.voice->targetKey(), "capture");
    EXPECT_EQ(r.mic->tapFrames, 1024);
    // The box's text at the start, "Decide", is the prefix for the whole session. If the box were
    // read again for each result, the second one would give "Decide later later today".
    r.hear("later");
    EXPECT_EQ(r.box, "Decide later");
    r.hear("later today");
    EXPECT_EQ(r.box, "Decide later today");  // the prefix stays, the words are replaced
    r.voice->end(false);
    // Release tells the recogniser that the audio is over but keeps the session open, which is why
    // the final words below still reach the box.
    EXPECT_TRUE(r.recognizer->lastRequest->ended);
    EXPECT_FALSE(r.mic->running);  // the audio stops at release; the words may still come
    r.hear("later today please", true);
    EXPECT_EQ(r.box, "Decide later today please");
    EXPECT_FALSE(r.voice->targetKey());
    EXPECT_TRUE(r.sent.empty());

    // Unavailable keeps the box's key, so that only that box shows why.
    r.mic->format = {0, 0};
    r.tapBox();
    EXPECT_EQ(r.voice->phase(), VelmorVoicePhase::Unavailable);
    EXPECT_EQ(r.voice->targetKey(), "capture");
    // A later press tries again.
    r.mic->format = {2, 48000};
    // A press is ignored while listening but not while unavailable. This one has no target, so it
    // also takes over from the box, and the old sentence must go.
    r.press();
    EXPECT_EQ(r.voice->phase(), VelmorVoicePhase::Listening);
    EXPECT_EQ(r.voice->sentence(), "");
}

TEST(Voice, ALateTimerOrResultNeverReachesTheNextSession) {
    Rig r;
    r.composer.setDraft("");
    r.press();
    r.hear("first");
    r.voice->end(true);
    // The clock has not moved since the release, so the time set by end(true) is still to come
    // when the next session starts.
    r.hear("first words", true);  // finished by its final words before its 0.6 s
    EXPECT_EQ(r.sent, std::vector<std::string>{"first words"});
    r.composer.setDraft("");
    r.press();
    EXPECT_EQ(r.voice->phase(), VelmorVoicePhase::Listening);
    // The second session has not been released, so only a leftover of the first could end it here.
    // A timer that knew its session by start time alone would take the second for its own.
    r.clock.advance(VelmorVoice::kFinishAfterRelease);  // the first session's timer, same start time
    EXPECT_EQ(r.voice->phase(), VelmorVoicePhase::Listening);

    // Words posted by the recogniser just before the session finished are dropped.
    r.recognizer->give(SpeechResult{"second", false, std::nullopt});
    // The order matters: the result is already posted, the clock ends the session, and only then
    // does run() deliver it. A run() before the advance would put "second" in the draft.
    r.voice->end(false);
    r.clock.advance(VelmorVoice::kFinishAfterRelease);
    r.run();
    EXPECT_EQ(r.voice->phase(), VelmorVoicePhase::Idle);
    EXPECT_EQ(r.composer.draft(), "");
    // The model stays loaded: one lookup (the language, then en-US) for both sessions.
    EXPECT_EQ(r.asked, (std::vector<std::string>{"en_US", "en-US"}));
}

// Without a model, voice names the person's language in words, never a locale code such as "C",
// and says what to install.
TEST(Voice, WithoutAModelTheLanguageIsNamedInWords) {
    // An English speaker is not told "to speak English instead", since the missing package is for
    // their own language.
    const std::string english =
        "Speech recognition does not support English on this computer. Install the package "
        "pocketsphinx-en-us, then try again. Typing still works.";
    // C, POSIX and an empty locale name no language and count as English. The country, an encoding
    // after the dot and a modifier after the @ do not change the language named.
    const std::pair<std::string, std::string> cases[] = {
        {"C", english},
        {"POSIX", english},
        {"C.UTF-8", english},
        {"en_GB.UTF-8", english},
        {"", english},
        {"de_DE",
         "Speech recognition does not support German on this computer. Install the package "
         "pocketsphinx-en-us to speak English instead, then try again. Typing still works."},
        {"pt_BR@euro",
         "Speech recognition does not support Portuguese on this computer. Install the package "
         "pocketsphinx-en-us to speak English instead, then try again. Typing still works."},
    };
    for (const auto& [locale, sentence] : cases)
        EXPECT_EQ(VelmorVoice::noModelSentence(locale), sentence) << locale;
}

TEST(Voice, TheLevelFollowsTheFirstChannelsLoudness) {
    struct Case {
        double loudness, target;
    };
    // A level already at its target must stay there, so each row checks the target without the
    // rise or fall. Very quiet sound gives 0 and a loudness of 2 is held at 1.
    for (const Case& c : std::vector<Case>{{0, 0}, {0.001, 0}, {0.1, 0.75}, {1, 1}, {2, 1}})
        EXPECT_DOUBLE_EQ(VelmorVoice::nextLevel(c.target, c.loudness), c.target) << c.loudness;
    // The target for 0.1 is 0.75, so a step up from 0 reaches 0.375, while silence takes 0.75 down
    // by only 0.15.
    EXPECT_DOUBLE_EQ(VelmorVoice::nextLevel(0, 0.1), 0.375);  // up by half the gap
    EXPECT_DOUBLE_EQ(VelmorVoice::nextLevel(0.75, 0), 0.6);   // down by a fifth
    // Two interleaved frames of two channels: 0.1 and -0.1 must not cancel out, and the 0.9 of the
    // second channel must not count.
    const float stereo[] = {0.1f, 0.9f, -0.1f, -0.9f};        // first channel 0.1
    EXPECT_NEAR(VelmorVoice::loudness(stereo, 2, 2), 0.1, 1e-6);
    // An empty buffer gives 0, with no read through the null pointer and no division by zero
    // frames.
    EXPECT_EQ(VelmorVoice::loudness(nullptr, 0, 1), 0);

    Rig r;
    r.mic->format = {2, 48000};
    r.press();
    int published = 0;
    // Connected after the press, so a level published while starting would not be counted.
    QObject::connect(r.voice.get(), &VelmorVoice::levelChanged, [&] { ++published; });
    std::vector<float> buffer(2048, 0.1f);
    // Calling the tap directly plays the audio thread's part; the level is published once run()
    // handles what was posted.
    r.mic->tap(AudioBuffer{buffer.data(), 1024, 2, 48000});
    r.mic->tap(AudioBuffer{buffer.data(), 1024, 2, 48000});
    r.run();
    EXPECT_EQ(published, 2);  // one number a buffer
    // The first buffer lifts the level from 0 to 0.375, and the second closes half of the 0.375
    // left to 0.75, giving 0.5625.
    EXPECT_NEAR(r.voice->level(), 0.5625, 1e-6);
    EXPECT_EQ(r.recognizer->lastRequest->buffers, 2);
    r.voice->end(false);
    r.clock.advance(VelmorVoice::kFinishAfterRelease);
    // The end of a session sets the level to 0 at once instead of letting it fall by fifths.
    EXPECT_EQ(r.voice->level(), 0);
}

TEST(AddOnSwitches, TheHelpersListIsTheTruth) {
    test::FakeChatLink link;
    VelmorAddOnSwitches model(link);
    EXPECT_FALSE(model.statusLine());
    model.load();
    // serverList is still unset, which stands for a helper that does not answer. The empty array
    // below is an answer, so it gets a different line.
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kUnreachable);
    link.serverList = nlohmann::json::array();
    model.load();
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kNoneYet);
    link.serverList = nlohmann::json::array({{{"server", "github"}, {"askEachCall", false}}});
    model.load();
    EXPECT_FALSE(model.statusLine());
    link.switchTaken = false;
    // The refused switch is still sent to the helper, and the row then returns to false, the value
    // in the helper's list.
    model.flip("github", true);
    EXPECT_EQ(link.switches.back(), (nlohmann::json{{"server", "github"}, {"askEachCall", true}}));
    EXPECT_EQ(model.failed(), VelmorAddOnSwitches::kNotTaken);
    EXPECT_FALSE(model.busy("github"));
    EXPECT_FALSE(model.servers()[0].askEachCall);  // snapped back to the helper's value
    // The helper now takes the switch but cannot give its list, so the new value rests on the
    // accepted flip alone, and the earlier failure is cleared.
    link.serverList.reset();
    link.switchTaken = true;
    model.flip("github", true);
    EXPECT_FALSE(model.failed());
    EXPECT_EQ(model.statusLine(), VelmorAddOnSwitches::kUnreachable);
    EXPECT_TRUE(model.servers()[0].askEachCall);  // rows stay when the list cannot be fetched
}

}  // namespace
}  // namespace velmor
