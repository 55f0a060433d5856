// The composer's microphone button over voice input with a fake microphone and recogniser: hold to
// talk and let go to send, wherever the pointer is let go; tap to latch and tap again to send; and
// the note that says why voice cannot listen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "Velmor/ui/VelmorInk.h"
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

// The box behind the field, drawn directly: its fill, its rim and, while listening, the amber ring
// at the level's opacity.
QImage drawnBox(QSize size, double listening) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(QPointF(), QSizeF(size)).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(VelmorInk::withAlpha(VelmorInk::title(), listening > 0 ? 0.09 : 0.05));
    p.drawRoundedRect(r, 18, 18);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(VelmorInk::withAlpha(Qt::white, 0.1), 1));
    p.drawRoundedRect(r, 18, 18);
    if (listening > 0) {
        p.setPen(QPen(VelmorInk::withAlpha(QColor("#F5A524"), (listening - 1) * 0.5 + 0.25), 1));
        p.drawRoundedRect(r, 18, 18);
    }
    return image;
}

// The largest difference of a colour channel between two images, within `region`.
int largestDifference(const QImage& a, const QImage& b, const QRegion& region) {
    int most = 0;
    for (const QRect& part : region)
        for (int y = part.top(); y <= part.bottom(); ++y)
            for (int x = part.left(); x <= part.right(); ++x) {
                const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
                most = std::max({most, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                 std::abs(p.blue() - q.blue())});
            }
    return most;
}

// The box looks as drawn directly, quiet and listening, whether it is painted whole or only its ring
// (as a level change paints it), and its ring follows the level the buffers bring.
TEST_F(ComposerVoice, TheBoxRingFollowsTheLevelAndLooksAsDrawn) {
    QWidget* box = view->field()->parentWidget();
    ASSERT_TRUE(box);
    const QRegion whole(box->rect());
    const QRegion ring = whole.subtracted(QRegion(box->rect().adjusted(2, 2, -2, -2)));
    const auto shown = [&](const QRegion& region) {
        QImage image(box->size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        box->render(&image, QPoint(), region, QWidget::RenderFlags());
        return image;
    };
    EXPECT_LE(largestDifference(shown(whole), drawnBox(box->size(), 0), whole), 1);

    QTest::mousePress(button(), Qt::LeftButton, {}, inside());
    settle();
    ASSERT_EQ(voice->phase(), VelmorVoice::Phase::Listening);
    ASSERT_TRUE(mic->tap);
    const QPoint top(box->width() / 2, 0);
    const int quietRing = shown(ring).pixelColor(top).red();
    // Loud buffers raise the level; the ring brightens with it.
    std::vector<float> loud(2 * 1024);
    for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = i % 2 ? 0.5f : -0.5f;
    for (int i = 0; i < 4; ++i) {
        mic->tap(AudioBuffer{loud.data(), 1024, 2, 16000});
        settle();
    }
    ASSERT_GT(voice->level(), 0.5);
    const QImage loudRing = shown(ring);
    EXPECT_GT(loudRing.pixelColor(top).red(), quietRing + 20);
    const QImage expected = drawnBox(box->size(), 1 + voice->level());
    // The ring drawn at full strength and blended at the level's opacity differs from a ring
    // stroked at that opacity only in the corners, where the pieces of the outline meet and their
    // overlap is blended twice: a few steps of 255.
    // A corner's arc and the pixel where it meets the straight edge.
    QRegion corners;
    const int c = 19;
    for (const QPoint at : {QPoint(0, 0), QPoint(box->width() - c, 0), QPoint(0, box->height() - c),
                            QPoint(box->width() - c, box->height() - c)})
        corners += QRect(at, QSize(c, c));
    const QRegion around = whole.subtracted(QRegion(view->field()->geometry()));
    for (const auto& [image, region] : {std::pair{loudRing, ring}, std::pair{shown(whole), around}}) {
        EXPECT_LE(largestDifference(image, expected, region.subtracted(corners)), 2);
        EXPECT_LE(largestDifference(image, expected, region.intersected(corners)), 16);
    }
    QTest::mouseRelease(button(), Qt::LeftButton, {}, inside());
    later();
}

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
