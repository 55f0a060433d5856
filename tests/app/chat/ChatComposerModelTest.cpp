// The composer's model: when the draft may go and where it goes, pictures from files and the
// clipboard kept as private files, and the runner's version and sign-in line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

// The tests drive one VelmorChatModel whose hooks read and write the fixture's fields, so a test
// changes what the model is told by setting a field such as installed, available or held. Pictures
// enter through attach or paste, land in the shared ChatComposerState, and leave through its two
// senders, which record them in sent. SetUp fills the senders and Deps before it builds the model.
// The helper here encodes an image as PNG bytes in memory and gives nullopt for a null image, so a
// file that does not decode as a picture yields nothing to attach.
std::optional<std::string> pngOf(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) return std::nullopt;
    return bytes.toStdString();
}

class Composer : public ::testing::Test {
protected:
    test::TempFolder dir{"velmor-composer"};
    ChatComposerState state;
    bool installed = true, available = true, threadRunning = false;
    // The verbs the runner is said to know; erasing one makes takes answer false for it from then
    // on.
    std::set<std::string> known = {"record", "orders", "file"};
    struct Sent {
        std::string text;
        std::vector<std::string> images;
        bool work;
        bool queued;
    };
    std::vector<Sent> sent;
    std::vector<std::string> held, logs;
    int versionRuns = 0;
    std::vector<std::string> versionLines;
    int versionStatus = 0;
    // Declared last so that it is destroyed first: its hooks point at the state, the vectors and
    // the folder above.
    std::unique_ptr<VelmorChatModel> model;

    void SetUp() override {
        // Both senders record into the same list, so its order is the order of sending; the last
        // flag tells a direct send from a queued one.
        state.setSenders(
            [this](auto& t, auto& i, bool w) {
                sent.push_back({t, i, w, false});
            },
            [this](auto& t, auto& i, bool w) {
                sent.push_back({t, i, w, true});
            });
        VelmorChatModel::Deps d;
        d.state = &state;
        d.folder = dir.path() + "/chat-attachments";
        d.installed = [this] { return installed; };
        d.takes = [this](const std::string& v) { return known.count(v) > 0; };
        d.threadAvailable = [this] { return available; };
        d.threadRunning = [this] { return threadRunning; };
        d.held = [this] { return held; };
        // Lines and exit status are delivered before this returns, so a test can check the version
        // straight after refresh or recheck, with no waiting.
        d.runVersion = [this](auto onLine, auto onDone) {
            ++versionRuns;
            for (const auto& l : versionLines) onLine(l);
            onDone(versionStatus);
            return true;
        };
        // The picture is decoded from the file's content. The clipboard hook below gets a null
        // image when the variant holds none, which pngOf turns into nullopt.
        d.filePng = [](const std::string& path) { return pngOf(QImage(QString::fromStdString(path))); };
        d.imagePng = [](const QVariant& v) { return pngOf(v.value<QImage>()); };
        d.log = [this](const std::string& l) { logs.push_back(l); };
        model = std::make_unique<VelmorChatModel>(std::move(d));
    }
    std::string file(const std::string& name, const std::string& bytes) {
        // The path is returned only after the temporary stream has closed at the end of its
        // statement, so the bytes are on disk for the caller.
        const auto p = dir.path() + "/" + name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    std::string png(const std::string& name) {
        return file(name, *pngOf(QImage(4, 4, QImage::Format_RGB32)));
    }
    // A picture in a format that has to be converted: attached, it comes out as a .png file.
    std::string bitmap(const std::string& name) {
        const auto p = dir.path() + "/" + name;
        QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(p), "BMP");
        return p;
    }
};

TEST_F(Composer, SendGoesToTheThreadOrItsQueueOnlyWhenItCan) {
    // A draft of nothing but white space does not count as text, yet one picture is enough to send
    // without any.
    state.setDraft(" \n\t ");
    EXPECT_FALSE(model->canSend());
    model->attach({png("a.png")});
    ASSERT_TRUE(model->canSend());

    // The thread cannot take a turn: nothing is touched.
    available = false;
    model->send(false);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(state.attachments().size(), 1u);
    available = true;

    // The argument arrives as the work flag, and the white-space draft arrives trimmed to an empty
    // text.
    model->send(true);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "");
    EXPECT_EQ(sent[0].images.size(), 1u);
    EXPECT_TRUE(sent[0].work);
    EXPECT_TRUE(state.attachments().empty());

    // While an answer runs the message is queued, whatever the thread says.
    state.setRunning(true);
    available = false;
    state.setDraft("  more  ");
    // A problem left from before has to be gone once a message is sent.
    state.setProblem("old");
    model->send(false);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].queued);
    EXPECT_EQ(sent[1].text, "more");
    EXPECT_EQ(state.draft(), "");
    EXPECT_FALSE(state.problem());

    // A runner that lacks a verb, or none installed, sends nothing.
    state.setDraft("x");
    known.erase("orders");
    EXPECT_FALSE(model->canSend());
    // The verb is put back before the runner is taken away, so each refusal has a single cause;
    // the draft "x" is still there throughout.
    known.insert("orders");
    installed = false;
    model->refresh();
    EXPECT_FALSE(model->canSend());
}

TEST_F(Composer, AttachKeepsFivePrivateCopiesAndSaysWhatItLeftOut) {
    std::vector<std::string> seven;
    // Seven are offered and five fit: two are left out, which sets the problem, and the log gets
    // one line for each picture saved, five in all.
    for (int i = 0; i < 7; ++i) seven.push_back(png("p" + std::to_string(i) + ".png"));
    model->attach(seven);
    ASSERT_EQ(state.attachments().size(), 5u);
    EXPECT_EQ(state.problem(), "Only images can be attached (up to 5).");
    std::set<std::string> names(state.attachments().begin(), state.attachments().end());
    EXPECT_EQ(names.size(), 5u);  // unique even within one second
    struct stat st {};
    ASSERT_EQ(::stat((dir.path() + "/chat-attachments").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the folder is open to its
    // owner only, and so is each picture, without the execute bit.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(state.attachments()[0].c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(logs.size(), 5u);
    // Searching backwards from position 0 can match only at the start, so this is a test for the
    // prefix.
    EXPECT_EQ(logs[0].rfind("Velmor chat: screenshot saved ", 0), 0u);

    // Attaching nothing still clears the problem of the attempt before.
    model->attach({});
    EXPECT_FALSE(state.problem());

    // Removing one frees a place; a new picture never takes over a file another still holds.
    const auto first = state.attachments()[0], second = state.attachments()[1];
    // Removal deletes the copy at once and leaves four, so the next picture makes five again. Five
    // distinct paths then show that it took no name still in use.
    model->removeAttachment(first);
    EXPECT_FALSE(std::filesystem::exists(first));
    model->attach({png("q.png")});
    EXPECT_EQ(state.attachments().size(), 5u);
    std::set<std::string> after(state.attachments().begin(), state.attachments().end());
    EXPECT_EQ(after.size(), 5u);
    EXPECT_TRUE(std::filesystem::exists(second));
}

TEST_F(Composer, FilesByKind) {
    // The ending is matched whatever its case and stored as .jpg. These bytes would not decode as
    // an image, so finding them unchanged shows that a JPEG is copied, not encoded again.
    const auto jpeg = file("photo.JPEG", "not really a jpeg, kept byte for byte");
    model->attach({jpeg, bitmap("scan.bmp"), file("notes.txt", "words")});
    ASSERT_EQ(state.attachments().size(), 2u);
    EXPECT_EQ(std::filesystem::path(state.attachments()[0]).extension(), ".jpg");
    std::ifstream in(state.attachments()[0]);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not really a jpeg, kept byte for byte");
    EXPECT_EQ(std::filesystem::path(state.attachments()[1]).extension(), ".png");
    EXPECT_EQ(state.problem(), "Only images can be attached (up to 5).");  // the text file

    // Too large to be a picture the AI takes.
    state.setAttachments({});
    // One byte over the limit is the smallest size that must be refused. The list was emptied
    // first, so an empty list afterwards shows that nothing was added.
    std::string big(VelmorChatModel::kMaxImageBytes + 1, 'x');
    model->attach({file("huge.png", big)});
    EXPECT_TRUE(state.attachments().empty());
    EXPECT_TRUE(state.problem());
}

TEST_F(Composer, PasteTakesPicturesAndLeavesTextAlone) {
    QMimeData text;
    text.setText("hello");
    EXPECT_FALSE(model->paste(text));

    // Files without a single picture among them are left unhandled, just like text; one picture
    // among them, as in the next case, is enough to handle the paste and skip the rest.
    QMimeData notImages;
    notImages.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("a.txt", "x")))});
    EXPECT_FALSE(model->paste(notImages));
    EXPECT_TRUE(state.attachments().empty());

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(file("b.txt", "x"))),
                   QUrl::fromLocalFile(QString::fromStdString(png("c.png")))});
    EXPECT_TRUE(model->paste(files));
    EXPECT_EQ(state.attachments().size(), 1u);

    QMimeData image;
    image.setImageData(QImage(3, 3, QImage::Format_RGB32));
    EXPECT_TRUE(model->paste(image));
    ASSERT_EQ(state.attachments().size(), 2u);
    EXPECT_EQ(std::filesystem::path(state.attachments()[1]).extension(), ".png");

    // Two are attached already, so these three fill the five places.
    for (int i = 0; i < 3; ++i) model->paste(image);
    EXPECT_EQ(state.attachments().size(), 5u);
    // Cleared first, so the message checked below can only come from the paste that finds no
    // place.
    state.setProblem(std::nullopt);
    EXPECT_TRUE(model->paste(image));  // handled, and said
    EXPECT_EQ(state.attachments().size(), 5u);
    EXPECT_EQ(state.problem(), "Only images can be attached (up to 5).");
}

TEST_F(Composer, FilesNothingHoldsGoWhenTheAnswerEndsAndAtLaunch) {
    // One file for each fate: the first stays attached, the second is held outside the composer,
    // and the third is held by nothing.
    model->attach({png("a.png"), png("b.png"), png("c.png")});
    const auto files = state.attachments();
    state.setRunning(true);
    state.setAttachments({files[0]});
    held = {files[1]};
    state.setRunning(false);
    // Lets work posted to the event loop run before the files are looked at.
    QCoreApplication::processEvents();
    EXPECT_TRUE(std::filesystem::exists(files[0]));
    EXPECT_TRUE(std::filesystem::exists(files[1]));
    EXPECT_FALSE(std::filesystem::exists(files[2]));

    // This takes no account of what is attached or held: the first two files go as well, while the
    // folder itself stays.
    VelmorChatModel::empty(dir.path() + "/chat-attachments");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path() + "/chat-attachments"));
}

TEST_F(Composer, VersionCheckReadsTheRunnerLinesOnceBetweenRechecks) {
    // What the rows show: "+7" reads as 7 but "x12" gives no version, the sign-in text loses its
    // outer spaces and the control character, and a REFUSED line wins over AUTH and makes authOK
    // false.
    struct Case {
        std::vector<std::string> lines;
        std::optional<int> version;
        std::optional<std::string> auth;
        bool ok;
    } cases[] = {
        {{"velmor-runner: VERSION 12", "velmor-runner: AUTH  subscription\x01  "}, 12, "subscription", true},
        {{"velmor-runner: VERSION x12", "noise", R"({"type":"result"})"}, std::nullopt, "subscription", true},
        {{"velmor-runner: VERSION +7", "velmor-runner: AUTH key", "velmor-runner: REFUSED not signed in"},
         7,
         "Refused: not signed in",
         false},
    };
    bool first = true;
    for (const auto& c : cases) {
        versionLines = c.lines;
        if (first) {
            // The second refresh must not run the check again. Each later row uses recheck, which
            // does, so three rows make three runs.
            model->refresh();
            model->refresh();
            EXPECT_EQ(versionRuns, 1);
            first = false;
        } else {
            model->recheck();
        }
        EXPECT_EQ(model->runnerVersion(), c.version) << c.lines[0];
        if (c.auth) {
            EXPECT_EQ(model->auth(), c.auth);
        }
        EXPECT_EQ(model->authOK(), c.ok) << c.lines[0];
    }
    EXPECT_EQ(versionRuns, 3);
    EXPECT_EQ(logs.back(), "Velmor chat: runner version 7, Refused: not signed in, exit 0");

    // With no runner installed, neither call starts a run, so the count stays at three.
    installed = false;
    model->recheck();
    model->refresh();
    EXPECT_EQ(versionRuns, 3);
}

}  // namespace
}  // namespace velmor
