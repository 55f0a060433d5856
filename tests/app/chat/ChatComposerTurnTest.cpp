// The composer's model over the real thread: a turn's pictures are private copies that later
// pastes cannot touch, and the composer's own files go once nothing holds them.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <fstream>

#include "Velmor/chat/VelmorChatModel.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ComposerTurn : public ::testing::Test, protected test::ChatFixture {
protected:
    std::unique_ptr<VelmorChatModel> model;
    void SetUp() override {
        VelmorChatModel::Deps m;
        m.state = &composer;
        m.folder = dir.path() + "/cache/chat-attachments";
        m.installed = [] { return true; };
        m.takes = [](const std::string&) { return true; };
        m.threadAvailable = [this] { return thread->available(); };
        m.threadRunning = [this] { return thread->running(); };
        m.held = [this] { return thread->queued() ? thread->queued()->images : std::vector<std::string>{}; };
        m.imagePng = [](const QVariant& v) -> std::optional<std::string> {
            const QImage image = v.value<QImage>();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            if (!image.save(&buffer, "PNG")) return std::nullopt;
            return bytes.toStdString();
        };
        model = std::make_unique<VelmorChatModel>(std::move(m));
        model->refresh();
    }
    void paste(QColor colour) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(colour);
        QMimeData data;
        data.setImageData(image);
        ASSERT_TRUE(model->paste(data));
    }
};

TEST_F(ComposerTurn, PicturesPastedWhileATurnRunsNeverChangeItsCopies) {
    paste(Qt::red);
    const std::string first = composer.attachments().at(0);
    const std::string firstBytes = bytesOf(first);
    model->send(false);
    ASSERT_EQ(link.turns.size(), 1u);
    const auto images = link.turns[0]["images"].get<std::vector<std::string>>();
    ASSERT_EQ(images.size(), 1u);
    EXPECT_NE(images[0], first);  // a private copy goes to the helper
    EXPECT_EQ(bytesOf(images[0]), firstBytes);

    // While the turn runs, new pictures come and go; the turn's copy stays as it was.
    for (QColor c : {Qt::blue, Qt::green}) paste(c);
    model->removeAttachment(composer.attachments().at(0));
    EXPECT_EQ(bytesOf(images[0]), firstBytes);

    // A message queued behind the turn keeps its pictures when the answer ends.
    model->send(false);
    ASSERT_TRUE(thread->queued());
    const auto queuedImages = thread->queued()->images;
    ASSERT_EQ(queuedImages.size(), 1u);
    const std::string queuedBytes = bytesOf(queuedImages[0]);
    event("ended", {{"reason", "done"}, {"text", "ok"}});
    clock.advance(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(link.turns.size(), 2u);
    const auto next = link.turns[1]["images"].get<std::vector<std::string>>();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(bytesOf(next[0]), queuedBytes);

    // Once no answer runs, the files that nothing holds go; the one still attached stays.
    event("ended", {{"reason", "done"}, {"text", "ok"}});
    clock.advance(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(std::filesystem::exists(first));
    EXPECT_FALSE(std::filesystem::exists(queuedImages[0]));
    for (const auto& kept : composer.attachments()) EXPECT_TRUE(std::filesystem::exists(kept));
}

}  // namespace
}  // namespace velmor
