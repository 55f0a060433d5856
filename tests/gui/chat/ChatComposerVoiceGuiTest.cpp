// The composer's microphone button over voice input with a fake microphone and recogniser: hold to
// talk and let go to send, wherever the pointer is let go; tap to latch and tap again to send; and
// the note that says why voice cannot listen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "platform/audio/FakeAudioCapture.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

class ComposerVoice : public ::testing::Test, protected test::ChatFixture {
protected:
    std::shared_ptr<FakeAudioCapture::Script> mic = std::make_shared<FakeAudioCapture::Script>();
    std::shared_ptr<FakeSpeechRecognizer> speech = std::make_shared<FakeSpeechRecognizer>();
    std::vector<std::string> sent;
    bool throughModel = false;  // the send goes out as a chat turn, as in the app
    std::unique_ptr<VelmorChatModel> model;
    std::unique_ptr<VelmorVoice> voice;
    std::unique_ptr<VelmorChatComposer> view;

    void SetUp() override {
        VelmorChatModel::Deps m;
        m.state = &composer;
        m.folder = dir.path() + "/cache/chat-attachments";
        m.installed = [] { return true; };
        m.takes = [](const std::string&) { return true; };
        m.threadAvailable = [this] { return thread->available(); };
        m.threadRunning = [this] { return thread->running(); };
        model = std::make_unique<VelmorChatModel>(std::move(m));
        voice = std::make_unique<VelmorVoice>(VelmorVoice::Deps{
            .composer = &composer,
            .clock = &clock,
            .locale = [] { return std::string("en_US"); },
            .recognizer = [this](const std::string&) { return speech; },
            .capture = [this] { return std::make_unique<FakeAudioCapture>(mic); },
            .sendDraft =
                [this] {
                    sent.push_back(composer.draft());
                    if (throughModel) model->send(false);
                },
            .log = [](const std::string&) {},
        });
        VelmorChatComposer::Deps d;
        d.model = model.get();
        d.thread = thread.get();
        d.voice = voice.get();
        view = std::make_unique<VelmorChatComposer>(std::move(d));
        view->resize(700, 200);
        view->show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    QToolButton* button() { return view->micButton(); }
    QPoint inside() { return button()->rect().center(); }
    // Where the pointer is let go after the button moved away under it, or after it slid off.
    QPoint outside() { return QPoint(-40, -30); }
    void hear(const std::string& words) {
        speech->give(SpeechResult{words, false, std::nullopt});
        settle();
    }
    // Past the release's 0.6 s finish.
    void later() {
        clock.advance(VelmorVoice::kFinishAfterRelease);
        settle();
    }
    // Held, `words` heard and let go: what is sent goes out as a chat turn, as in the app.
    void sayAsATurn(const std::string& words) {
        throughModel = true;
        QTest::mousePress(button(), Qt::LeftButton, {}, inside());
        settle();
        hear(words);
        QTest::qWait(VelmorChatComposer::kTapMs + 50);  // a hold (an input of the test)
        QTest::mouseRelease(button(), Qt::LeftButton, {}, inside());
        later();
    }
};

TEST_F(ComposerVoice, ATapLatchesAndTheNextTapSendsWhereverThePointerIsLetGo) {
    QTest::mousePress(button(), Qt::LeftButton, {}, inside());
    settle();
    EXPECT_EQ(voice->phase(), VelmorVoice::Phase::Listening);
    hear("call the doctor");
    EXPECT_EQ(view->field()->toPlainText(), "call the doctor");
    QTest::mouseRelease(button(), Qt::LeftButton, {}, outside());  // a tap: listening goes on
    later();
    EXPECT_EQ(voice->phase(), VelmorVoice::Phase::Listening);
    QTest::mouseClick(button(), Qt::LeftButton, {}, inside());  // the second tap sends
    later();
    EXPECT_EQ(voice->phase(), VelmorVoice::Phase::Idle);
    EXPECT_EQ(sent, std::vector<std::string>{"call the doctor"});
}

TEST_F(ComposerVoice, AHoldSendsOnReleaseEvenOffTheButton) {
    QTest::mousePress(button(), Qt::LeftButton, {}, inside());
    settle();
    hear("tomorrow");
    // A hold: the press lasts longer than a tap (an input of the test, not a wait for state).
    QTest::qWait(VelmorChatComposer::kTapMs + 50);
    QTest::mouseRelease(button(), Qt::LeftButton, {}, outside());
    later();
    EXPECT_EQ(voice->phase(), VelmorVoice::Phase::Idle);
    EXPECT_EQ(sent, std::vector<std::string>{"tomorrow"});
}

TEST_F(ComposerVoice, WithoutAMicrophoneTheNoteSaysSoAndTheNextPressTriesAgain) {
    mic->format = {0, 0};
    QTest::mouseClick(button(), Qt::LeftButton, {}, inside());
    settle();
    auto* note = view->findChild<QLabel*>("voiceNote");
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "No microphone found. Typing still works.");
    // The tap latched nothing: with a microphone back, the next press listens.
    mic->format = {1, 16000};
    QTest::mousePress(button(), Qt::LeftButton, {}, inside());
    settle();
    EXPECT_EQ(voice->phase(), VelmorVoice::Phase::Listening);
    EXPECT_FALSE(note->isVisible());
}

// Release sends at once, as the button's help says; a misheard sentence shows under the field
// while its answer runs, and "Take back" stops the answer and gives the words back to correct.
TEST_F(ComposerVoice, TheSentenceSentByVoiceShowsAndCanBeTakenBack) {
    sayAsATurn("call the doctor at nine");
    ASSERT_EQ(sent, std::vector<std::string>{"call the doctor at nine"});
    ASSERT_TRUE(thread->running());
    EXPECT_TRUE(view->field()->toPlainText().isEmpty());
    QWidget* line = view->voiceSentLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->isVisible());
    auto* words = line->findChild<QLabel*>();
    ASSERT_TRUE(words);
    EXPECT_EQ(words->text(), QString::fromUtf8("Sent by voice: “call the doctor at nine”"));
    if (const char* folder = std::getenv("VELMOR_CHAT_SHOTS")) {
        const QPalette before = QApplication::palette();
        QApplication::setPalette(VelmorAppTheme::palette());
        settle();
        view->grab().save(QString::fromUtf8(folder) + "/sent-by-voice.png");
        QApplication::setPalette(before);
    }

    auto* takeBack = line->findChild<QToolButton*>("takeBack");
    ASSERT_TRUE(takeBack);
    takeBack->click();
    settle();
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(view->field()->toPlainText(), "call the doctor at nine");
    EXPECT_EQ(link.stops.size(), 1u);  // the answer is asked to stop
}

// A sentence whose answer has ended stands in the thread: nothing more to take back.
TEST_F(ComposerVoice, TheSentSentenceLeavesWhenItsAnswerEnds) {
    sayAsATurn("thanks");
    ASSERT_TRUE(view->voiceSentLine()->isVisible());
    event("ended", {{"reason", "done"}, {"text", "You are welcome."}});
    settle();
    EXPECT_FALSE(thread->running());
    EXPECT_FALSE(view->voiceSentLine()->isVisible());
    EXPECT_TRUE(view->field()->toPlainText().isEmpty());
}

}  // namespace
}  // namespace velmor
