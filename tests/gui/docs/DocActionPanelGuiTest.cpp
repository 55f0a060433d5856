/*
 * Runs the document action panel on files held in memory, with runs that end when a test says so.
 * The panel picks its box from the path and text of the file; Send goes through the shared actions
 * to a recorded run, and the end of that run makes the panel look at the file again. The later
 * tests add a voice input over a fake microphone and recogniser, which the boxes reach through the
 * same actions. The usual order is to write the file, build the panel, act on the box, change the
 * file and then end the run.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <map>

#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docs/VelmorTalkInput.h"
#include "Velmor/docsview/VelmorDocActionPanel.h"
#include "Velmor/docsview/VelmorRunLine.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/runner/VelmorRunHandle.h"
#include "Velmor/shell/ShellChat.h"
#include "Velmor/ui/VelmorChip.h"
#include "platform/audio/FakeAudioCapture.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

// Files in memory and a runner whose runs end when the test says, rewriting a file as they end.
struct Panel {
    explicit Panel(VelmorTalkInput* voice = nullptr) : talk(voice) {}
    FakeClock clock;
    std::map<std::string, std::string> files;
    std::map<std::string, int> versions;
    // One run as the actions asked for it. The callbacks are kept so that a test can send progress
    // or end the run at a moment of its choosing.
    struct Started {
        std::vector<std::string> args;
        std::string input;
        RunnerLineCallback onLine;
        RunnerDoneCallback onDone;
    };
    std::vector<Started> started;
    // The voice input the panel's words boxes fill through; none: Talk says voice is not here.
    VelmorTalkInput* talk = nullptr;
    // Members are initialised in the order they are declared, so this has to stay below talk,
    // whose pointer is copied into the Deps here. The run lambda holds this, so a Panel must stay
    // where it was built.
    VelmorActions actions{VelmorActions::Deps{
        .run =
            [this](const std::vector<std::string>& args, const std::string& input, RunnerLineCallback onLine,
                   RunnerDoneCallback onDone, std::shared_ptr<VelmorRunHandle>) {
                started.push_back({args, input, std::move(onLine), std::move(onDone)});
                return true;
            },
        .clock = &clock,
        .log = [](const std::string&) {},
        .timeLimitSeconds = 600,
        .talk = talk}};
    int reads = 0;
    // Three functions: the text of a file, or nullopt when there is none; its version as a string;
    // and one that does nothing here. The version lookup adds a missing path with 0, so it gives
    // "0" for a file never written. Only the first function counts towards reads.
    VelmorDocActionPanel::Source source{[this](const std::string& path) -> std::optional<std::string> {
                                            ++reads;
                                            const auto it = files.find(path);
                                            return it == files.end() ? std::nullopt
                                                                     : std::optional(it->second);
                                        },
                                        [this](const std::string& path) -> std::optional<std::string> {
                                            return std::to_string(versions[path]);
                                        },
                                        [](const std::string&) {}};
    // Raises the version together with the text. The panel rereads on a new version, so text put
    // into files directly could go unnoticed.
    void write(const std::string& path, const std::string& text) {
        files[path] = text;
        ++versions[path];
    }
    // Sends the text as the run's last line and then ends the run. The text is pasted into JSON as
    // it stands, so it must hold no quotes or backslashes. at() throws if that run was never
    // started.
    void end(std::size_t run, const std::string& text) {
        started.at(run).onLine(R"({"text":")" + text + R"("})");
        VelmorRunnerEnding ending;
        started.at(run).onDone(ending);
    }
};

// Needs a box that exists and has its chip, so tests check panel.box() first.
QString chipText(QWidget* box) {
    return box->findChild<VelmorChip*>("boxChip")->text();
}

// The path "reports/0042-login.md" yields the number "0042" for the command. The words travel as
// the run's input and not among its arguments, with leading spaces and the newline kept as typed.
TEST(DocActionPanelGui, ReadBackBoxFollowsTheRunAndTheFile) {
    Panel p;
    p.write("reports/0042-login.md", "# Report\n");
    VelmorDocActionPanel panel("reports/0042-login.md", p.actions, p.source);
    panel.show();
    ASSERT_TRUE(panel.box());
    EXPECT_EQ(chipText(panel.box()), "not read back");
    auto* words = panel.box()->findChild<VelmorWordsBox*>();
    ASSERT_TRUE(words);
    EXPECT_FALSE(words->sendButton()->isEnabled());
    QTest::keyClicks(words->editor(), "  It <b>works</b>");
    // Plain Return only adds a line, which is why the input below ends in a newline; Return with
    // Control sends.
    QTest::keyClick(words->editor(), Qt::Key_Return);
    EXPECT_TRUE(words->sendButton()->isEnabled());
    QTest::keyClick(words->editor(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].args,
              (std::vector<std::string>{"skill", "read-back", "--for", "0042", "--words"}));
    EXPECT_EQ(p.started[0].input, "  It <b>works</b>\n");
    EXPECT_FALSE(words->sendButton()->isEnabled());
    EXPECT_FALSE(words->editor()->isEnabled());
    EXPECT_EQ(panel.box()->findChild<VelmorRunLine*>()->lineText(), "Velmor is filing your read-back");

    // The runner files the section; while its run works the field stays.
    p.write("reports/0042-login.md", "# Report\n\n## Read-back\n\nIt <b>works</b>\n");
    p.started[0].onLine("progress");
    // The file already holds the read-back, but the run is still open, so even a direct reload
    // must not swap the field for the filed words.
    panel.reload();
    EXPECT_TRUE(words->isVisible());
    p.end(0, "Filed.");
    EXPECT_EQ(chipText(panel.box()), "read back");
    EXPECT_FALSE(words->isVisible());
    auto* filed = panel.box()->findChild<QLabel*>("filedWords");
    EXPECT_TRUE(filed->isVisible());
    // Plain text keeps the tags visible as characters; as rich text the label would show a bold
    // word and lose them.
    EXPECT_EQ(filed->textFormat(), Qt::PlainText);
    EXPECT_EQ(filed->text(), "It <b>works</b>");
    EXPECT_EQ(panel.box()->findChild<VelmorRunLine*>()->lineText(), "Filed.");
}

// Clearing an unrelated key still makes the panel look at its file, but it should compare versions
// before it reads. The last step shows that these calls do reach the panel: after one new version,
// the same call causes exactly one read.
TEST(DocActionPanelGui, ProgressLinesDoNotRereadAnUnchangedFile) {
    Panel p;
    p.write("reports/0001-x.md", "x");
    VelmorDocActionPanel panel("reports/0001-x.md", p.actions, p.source);
    const int before = p.reads;
    p.actions.send(VelmorActions::Verb::Readback, "0001", "words");
    for (int i = 0; i < 50; ++i) p.actions.clear("unrelated");
    EXPECT_EQ(p.reads, before);
    p.write("reports/0001-x.md", "y");
    p.actions.clear("unrelated");
    EXPECT_EQ(p.reads, before + 1);
}

// Follows a decision from proposed to accepted, where the same panel changes from the decide box
// to the revisit box.
TEST(DocActionPanelGui, DecideBoxPicksAndTurnsIntoRevisit) {
    Panel p;
    p.write("decisions/0007-db.md", "---\nstatus: proposed\n---\n# Use one database\n");
    VelmorDocActionPanel panel("decisions/0007-db.md", p.actions, p.source);
    panel.show();
    ASSERT_TRUE(panel.box());
    EXPECT_EQ(chipText(panel.box()), "proposed");
    auto* words = panel.box()->findChild<VelmorWordsBox*>();
    auto* accept = panel.box()->findChild<QPushButton*>("pick-accept");
    auto* reject = panel.box()->findChild<QPushButton*>("pick-reject");
    EXPECT_FALSE(words->isVisible());
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_TRUE(words->isVisible());
    EXPECT_EQ(words->sendButton()->text(), "Accept");
    // A click on the choice already picked takes it back and hides the words field again.
    QTest::mouseClick(accept, Qt::LeftButton);
    EXPECT_FALSE(words->isVisible());
    QTest::mouseClick(accept, Qt::LeftButton);
    QTest::keyClicks(words->editor(), "the second one");
    // Changing from one choice to the other keeps the words and only changes what Send will do.
    QTest::mouseClick(reject, Qt::LeftButton);
    EXPECT_EQ(words->sendButton()->text(), "Reject");
    EXPECT_EQ(words->words(), "the second one");
    EXPECT_TRUE(reject->isChecked());
    EXPECT_FALSE(accept->isChecked());
    QTest::mouseClick(accept, Qt::LeftButton);
    QTest::mouseClick(words->sendButton(), Qt::LeftButton);
    ASSERT_EQ(p.started.size(), 1u);
    // The choice follows the four leading arguments, which end with the number, so it stands at
    // index 5 after its "--as" flag.
    EXPECT_EQ(p.started[0].args[4], "--as");
    EXPECT_EQ(p.started[0].args[5], "accept");
    EXPECT_FALSE(accept->isEnabled());
    EXPECT_FALSE(reject->isEnabled());

    // Uses the real system clock and not the panel's fake one, because the chip counts from today.
    // A date written out here would soon stop giving "in 3 days".
    const std::string revisit = wire::dayKey(std::chrono::system_clock::now() + std::chrono::hours(24 * 3));
    p.write("decisions/0007-db.md",
            "---\nstatus: accepted\nrevisit: " + revisit + "\n---\n# Use one database\n");
    p.end(0, "Accepted.");
    ASSERT_TRUE(panel.action());
    EXPECT_EQ(panel.action()->kind, VelmorDocAction::Kind::Revisit);
    EXPECT_EQ(chipText(panel.box()), "review in 3 days");
    // Still right may go with no words.
    auto* still = panel.box()->findChild<QPushButton*>("pick-still-right");
    QTest::mouseClick(still, Qt::LeftButton);
    auto* revisitWords = panel.box()->findChild<VelmorWordsBox*>();
    // Unlike the read-back box, where an empty field keeps Send off, this choice can go with empty
    // input.
    EXPECT_TRUE(revisitWords->sendButton()->isEnabled());
    QTest::mouseClick(revisitWords->sendButton(), Qt::LeftButton);
    ASSERT_EQ(p.started.size(), 2u);
    EXPECT_EQ(p.started[1].input, "");
    EXPECT_EQ(p.started[1].args[5], "still-right");
}

// Two ways to get no box: a numbered file in a folder that is neither reports nor decisions, and a
// report whose Source has no functions set, which the panel must cope with instead of calling
// them.
TEST(DocActionPanelGui, NoBoxForOtherFiles) {
    Panel p;
    p.write("notes/0001-x.md", "x");
    VelmorDocActionPanel panel("notes/0001-x.md", p.actions, p.source);
    EXPECT_FALSE(panel.box());
    VelmorDocActionPanel none("reports/0001-x.md", p.actions, VelmorDocActionPanel::Source{});
    EXPECT_FALSE(none.box());
}

// The app's voice input over a fake microphone and recogniser, handed to the boxes as the shell does.
struct Talk {
    FakeClock clock;
    // Shared with each capture that the voice makes, so a test can change the microphone after
    // this struct is built and before Talk is clicked.
    std::shared_ptr<FakeAudioCapture::Script> mic = std::make_shared<FakeAudioCapture::Script>();
    std::shared_ptr<FakeSpeechRecognizer> speech = std::make_shared<FakeSpeechRecognizer>();
    // Its lambdas use clock, mic and speech through this, so those are declared above it and
    // outlive it.
    VelmorVoice voice{VelmorVoice::Deps{
        .composer = nullptr,
        .clock = &clock,
        .locale = [] { return std::string("en_US"); },
        .recognizer = [this](const std::string&) { return speech; },
        .capture = [this] { return std::make_unique<FakeAudioCapture>(mic); },
        .sendDraft = {},
        .log = [](const std::string&) {},
    }};
    // Built from voice, so it has to stay below it.
    VelmorTalkInput input{ShellChat::talkVoice(voice)};
    Talk() {
        // Without these two connections the boxes would not learn that listening began, ended or
        // changed level, as the input gets its news of the voice from them.
        QObject::connect(&voice, &VelmorVoice::changed, &input, &VelmorTalkInput::voiceChanged);
        QObject::connect(&voice, &VelmorVoice::levelChanged, &input, &VelmorTalkInput::levelChanged);
    }
    // What the voice input's own threads post reaches the boxes.
    void hear(const std::string& words) {
        // Each result stands for all the words heard so far, so a later one replaces the earlier
        // in the box: "it logs in" and then "it logs in fast" leave the phrase there once.
        speech->give(SpeechResult{words, false, std::nullopt});
        QCoreApplication::processEvents();
    }
};

TEST(DocActionPanelGui, TalkWhereNothingCanListenSaysSoUnderTheBoxThatAsked) {
    Talk talk;
    talk.mic->format = {0, 0};  // no input device
    const std::string none = VelmorVoice::kNoMicrophone;
    // Keeps a pointer to the voice input, so talk is declared first and is destroyed last.
    Panel p(&talk.input);
    p.write("reports/0042-login.md", "# Report\n");
    p.write("decisions/0007-db.md", "---\nstatus: proposed\n---\n# Use one database\n");
    VelmorDocActionPanel report("reports/0042-login.md", p.actions, p.source);
    VelmorDocActionPanel decision("decisions/0007-db.md", p.actions, p.source);
    report.show();
    decision.show();
    // The words field of a decision is hidden until a choice is picked, so one is picked to bring
    // up its Talk button.
    QTest::mouseClick(decision.box()->findChild<QPushButton*>("pick-accept"), Qt::LeftButton);
    auto* asking = report.box()->findChild<VelmorWordsBox*>();
    auto* other = decision.box()->findChild<VelmorWordsBox*>();
    ASSERT_TRUE(asking && other);
    EXPECT_EQ(asking->talkButton()->text(), "Talk");
    EXPECT_FALSE(asking->voiceReason()->isVisible());

    QTest::mouseClick(asking->talkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(asking->voiceReason()->isVisible());
    EXPECT_EQ(asking->voiceReason()->text().toStdString(), none);
    EXPECT_EQ(asking->voiceReason()->textFormat(), Qt::PlainText);
    // Both boxes share one voice input, so the reason has to be tied to the box that asked and not
    // shown in each.
    EXPECT_FALSE(other->voiceReason()->isVisible());
    EXPECT_EQ(asking->talkButton()->text(), "Talk");

    // Typing still works and sends; the other box asking moves the reason there.
    QTest::keyClicks(asking->editor(), "typed");
    EXPECT_TRUE(asking->sendButton()->isEnabled());
    QTest::mouseClick(other->talkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(other->voiceReason()->isVisible());
    EXPECT_FALSE(asking->voiceReason()->isVisible());
    QTest::mouseClick(asking->sendButton(), Qt::LeftButton);
    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].input, "typed");

    // Without any voice service the box still says so rather than doing nothing.
    Panel voiceless;
    // Built on actions with a null talk pointer. The reason then differs from the missing
    // microphone above: kNotHere and not kNoMicrophone.
    VelmorWordsBox bare("readback-0001", voiceless.actions);
    bare.show();
    QTest::mouseClick(bare.talkButton(), Qt::LeftButton);
    EXPECT_TRUE(bare.voiceReason()->isVisible());
    EXPECT_EQ(bare.voiceReason()->text(), VelmorTalkInput::kNotHere);
}

TEST(DocActionPanelGui, TalkFillsOnlyItsOwnBoxAndStopSendsNothing) {
    Talk talk;
    Panel p(&talk.input);
    p.write("reports/0042-login.md", "# Report\n");
    p.write("reports/0043-sync.md", "# Report\n");
    VelmorDocActionPanel first("reports/0042-login.md", p.actions, p.source);
    VelmorDocActionPanel second("reports/0043-sync.md", p.actions, p.source);
    first.show();
    second.show();
    auto* box = first.box()->findChild<VelmorWordsBox*>();
    auto* idle = second.box()->findChild<VelmorWordsBox*>();
    EXPECT_EQ(box->talkButton()->toolTip(),
              "Tap to talk, tap again to stop (recognised on this computer only). Nothing is sent until you "
              "click Send.");
    // The spaces around the typed word matter: "  before " joined with "it logs in" must give
    // "before it logs in", with the outer spaces gone and one space between.
    QTest::keyClicks(box->editor(), "  before ");
    QTest::mouseClick(box->talkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(box->talkButton()->text(), "Stop");
    EXPECT_TRUE(box->listening());
    // There are words in the field already, so it is the listening that keeps Send off.
    EXPECT_FALSE(box->sendButton()->isEnabled());
    talk.hear("it logs in");
    EXPECT_EQ(box->words(), "before it logs in");

    // The other box keeps its normal look, and its Talk starts nothing while this one listens.
    EXPECT_EQ(idle->talkButton()->text(), "Talk");
    EXPECT_FALSE(idle->listening());
    QTest::mouseClick(idle->talkButton(), Qt::LeftButton);
    // The key is made of the verb and the report number, and it still names the first box, so the
    // click on the other one did not move the input.
    EXPECT_EQ(talk.input.targetKey(), "readback-0042");
    talk.hear("it logs in fast");
    EXPECT_EQ(box->words(), "before it logs in fast");
    EXPECT_EQ(idle->words(), "");

    QTest::mouseClick(box->talkButton(), Qt::LeftButton);
    // Stopping does not finish at once: the voice waits this long for last words. It runs on the
    // fake clock of talk, so the button returns to "Talk" only when the test moves that clock.
    talk.clock.advance(VelmorVoice::kFinishAfterRelease);
    EXPECT_EQ(box->talkButton()->text(), "Talk");
    EXPECT_FALSE(box->voiceReason()->isVisible());
    EXPECT_TRUE(p.started.empty());
    EXPECT_TRUE(box->sendButton()->isEnabled());

    // While the box's run works, Talk is off too.
    QTest::mouseClick(box->sendButton(), Qt::LeftButton);
    ASSERT_EQ(p.started.size(), 1u);
    EXPECT_EQ(p.started[0].input, "before it logs in fast");
    EXPECT_FALSE(box->talkButton()->isEnabled());
    // Only the box whose run is open is blocked; the other one can still listen.
    EXPECT_TRUE(idle->talkButton()->isEnabled());
}

TEST(DocActionPanelGui, ABoxThatGoesAwayEndsTheInputAimedAtIt) {
    Talk talk;
    Panel p(&talk.input);
    p.write("reports/0042-login.md", "# Report\n");
    {
        // The inner scope destroys the panel and its box while the voice is still listening.
        VelmorDocActionPanel panel("reports/0042-login.md", p.actions, p.source);
        QTest::mouseClick(panel.box()->findChild<VelmorWordsBox*>()->talkButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        // Makes sure listening really began; otherwise Idle at the end would prove nothing.
        EXPECT_EQ(talk.voice.phase(), VelmorVoice::Phase::Listening);
    }
    // Words heard after the box went write nowhere.
    talk.hear("late words");
    // The finishing wait has to pass here too before the voice is idle, although no box is left to
    // stop it.
    talk.clock.advance(VelmorVoice::kFinishAfterRelease);
    EXPECT_EQ(talk.voice.phase(), VelmorVoice::Phase::Idle);
}

// Two equal voice set-ups exist, but only the first is handed to the actions. The box must take
// its voice from there, so the second stays idle.
TEST(DocActionPanelGui, ABoxListensThroughTheVoiceInputOfItsOwnActions) {
    Talk here;
    Talk there;
    Panel p(&here.input);
    p.write("reports/0042-login.md", "# Report\n");
    VelmorDocActionPanel panel("reports/0042-login.md", p.actions, p.source);
    QTest::mouseClick(panel.box()->findChild<VelmorWordsBox*>()->talkButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(here.voice.phase(), VelmorVoice::Phase::Listening);
    EXPECT_EQ(there.voice.phase(), VelmorVoice::Phase::Idle);
}

}  // namespace
}  // namespace velmor
