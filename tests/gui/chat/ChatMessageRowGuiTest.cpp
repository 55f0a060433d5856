// A finished chat message as a row, and the conversations of earlier versions drawn with it: the
// user's pictures and bubble, the reply's words, note, steps and time, and the menu only where
// there are words to copy.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chatview/VelmorChatRow.h"
#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "shared/time/WireDate.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Role = VelmorChatMessage::Role;
using State = VelmorChatMessage::State;

// The id is replaced by a fixed one, so all messages built here share it. That works while each
// test draws one alone; two in the same list could not be told apart by id.
VelmorChatMessage message(Role role, std::string text, State state) {
    auto m = VelmorChatMessage::make(role, std::move(text), {}, state, std::chrono::system_clock::now());
    m.id = "6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E";
    return m;
}

// Searches all levels below the widget and does not ask for visibility, so it also works on a row
// that was never shown.
QStringList labels(QWidget* w) {
    QStringList out;
    for (auto* l : w->findChildren<QLabel*>())
        if (!l->text().isEmpty()) out << l->text();
    return out;
}

TEST(ChatRow, WaitingWordsAndDurationFollowTheState) {
    VelmorChatStep step;
    step.id = "s1", step.tool = "Bash", step.text = "Ran ls";
    // Waiting words need a streaming reply without text, and the presence of steps picks "working"
    // over "thinking". A duration needs a reply that no longer streams and a known time: 61049 ms
    // becomes "61.0 s", with one decimal and no minutes.
    const struct {
        const char* text;
        State state;
        bool steps;
        std::optional<std::int64_t> ms;
        std::optional<QString> waiting, took;
    } cases[] = {
        {"", State::Streaming, false, std::nullopt, QStringLiteral("Velmor is thinking…"), std::nullopt},
        {"", State::Streaming, true, 1500, QStringLiteral("Velmor is working…"), std::nullopt},
        {"Hi", State::Streaming, false, 1500, std::nullopt, std::nullopt},
        {"", State::Stopped, false, 1500, std::nullopt, QStringLiteral("1.5 s")},
        {"Hi", State::Done, false, 61049, std::nullopt, QStringLiteral("61.0 s")},
        {"Hi", State::Failed, false, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto m = message(Role::Velmor, c.text, c.state);
        if (c.steps) m.steps = std::vector<VelmorChatStep>{step};
        m.durationMs = c.ms;
        // The text and the state's number name the failing case, since all cases share these two
        // lines.
        EXPECT_EQ(VelmorChatRow::waitingText(m), c.waiting) << c.text << static_cast<int>(c.state);
        EXPECT_EQ(VelmorChatRow::took(m), c.took) << c.text << static_cast<int>(c.state);
    }
}

TEST(ChatRow, AReplyShowsItsWordsNoteStepsAndTime) {
    auto reply = message(Role::Velmor, "The **oven** is on.", State::Failed);
    reply.note = "Velmor lost touch.";
    reply.durationMs = 2300;
    // Only the tool lines are filled in, not the steps; the row still has to build a trail from
    // them.
    reply.tools = {"Bash ls -la"};
    // The row is made without a parent, so the test owns it and must delete it.
    std::unique_ptr<QWidget> row(VelmorChatRow::make(reply, false, {}));
    EXPECT_EQ(row->findChildren<VelmorDocumentView*>().size(), 1);
    QLabel* note = nullptr;
    for (auto* l : row->findChildren<QLabel*>())
        if (l->text() == "Velmor lost touch.") note = l;
    ASSERT_TRUE(note);
    // The colour of the note follows the state, which is why this reply is Failed although it has
    // words.
    EXPECT_EQ(note->palette().color(QPalette::WindowText), QColor("#F5A524"));  // failed
    auto* trail = row->findChild<VelmorChatTrail*>();
    ASSERT_TRUE(trail);
    // With a trail present the time is part of its line: 2300 ms reads "2.3 s".
    EXPECT_TRUE(trail->shownLines().join(' ').contains("2.3 s"))
        << trail->shownLines().join('|').toStdString();
    // Under this policy Qt builds the context menu from the widget's actions, so the empty action
    // list checked further down means that no menu opens.
    EXPECT_EQ(row->contextMenuPolicy(), Qt::ActionsContextMenu);

    // No steps: the time stands alone. No words: no menu to copy them.
    auto stopped = message(Role::Velmor, "", State::Stopped);
    stopped.durationMs = 800;
    // This deletes the first row with everything in it; the note and trail pointers from above are
    // dangling from here on.
    row.reset(VelmorChatRow::make(stopped, false, {}));
    EXPECT_FALSE(row->findChild<VelmorChatTrail*>());
    EXPECT_TRUE(labels(row.get()).contains("0.8 s"));
    EXPECT_TRUE(row->actions().isEmpty());
}

TEST(ChatRow, TheUsersPicturesStandAboveTheBubbleAndABadFileShowsAPlaceholder) {
    test::TempFolder dir{"velmor-chat-row"};
    const std::string good = dir.path() + "/wide.png", bad = dir.path() + "/not-a-picture.png";
    // The picture is four times as wide as high. Merely fitted into the square it would be a
    // quarter of kThumbSide high, so the size check below fails unless it fills the whole square.
    QImage(400, 100, QImage::Format_RGB32).save(QString::fromStdString(good));
    // The file exists and has a picture's name, so this is the case of contents that cannot be
    // decoded, not of a missing file.
    std::ofstream(bad) << "text, not pixels";
    auto m = message(Role::User, "Look at these", State::Done);
    m.images = {good, bad};
    std::unique_ptr<QWidget> row(VelmorChatRow::make(m, false, {}));
    int pictures = 0, placeholders = 0;
    for (auto* l : row->findChildren<QLabel*>()) {
        const QSize side(VelmorChatRow::kThumbSide, VelmorChatRow::kThumbSide);
        // Thumbnails are told from other labels by their fixed size, with minimum and maximum both
        // equal to the side.
        if (l->minimumSize() != side || l->maximumSize() != side) continue;
        if (!l->pixmap().isNull()) {
            ++pictures;
            EXPECT_EQ(l->pixmap().size(), QSize(VelmorChatRow::kThumbSide, VelmorChatRow::kThumbSide));
            EXPECT_EQ(l->toolTip(), QStringLiteral("wide.png"));
        } else {
            ++placeholders;
            EXPECT_EQ(l->toolTip(), QStringLiteral("not-a-picture.png"));
        }
    }
    // The counts are needed because the loop's checks run only for labels it finds; with none
    // found it would pass silently.
    EXPECT_EQ(pictures, 1);
    EXPECT_EQ(placeholders, 1);
    EXPECT_TRUE(labels(row.get()).contains("Look at these"));
}

class OldConversations : public ::testing::Test, protected test::ChatFixture {};

TEST_F(OldConversations, AreDrawnWithTheMessageRows) {
    // Ten hours into the fixture's current day, so that the conversation falls on the day the
    // thread shows.
    const double created = wire::toWireSeconds(*VelmorDayKeys::date(today()) + std::chrono::hours(10));
    auto msg = [&](const char* id, const char* role, const char* text, nlohmann::json extra) {
        nlohmann::json m = {{"id", id},
                            {"role", role},
                            {"text", text},
                            {"images", nlohmann::json::array()},
                            {"date", created},
                            {"state", "done"},
                            {"tools", nlohmann::json::array()}};
        // Merged last, so a key in extra replaces the default: the reply's "tools" takes the place
        // of the empty array.
        m.update(extra);
        return m;
    };
    std::filesystem::create_directories(dir.path() + "/support/velmor-chats");
    nlohmann::json conv = {
        {"id", "6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E"},
        {"title", "Bread"},
        {"created", created},
        {"updated", created},
        {"count", 2},
        {"messages",
         {msg("0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37", "user", "How long to proof?", nlohmann::json::object()),
          msg("1D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37", "velmor", "About an hour.",
              {{"durationMs", 4200}, {"tools", {"Read recipes/bread.md"}}})}}};
    // The file is named by the conversation's id, the same id that follows "old:" in the row's
    // key. It has to be written before the thread appears and loads.
    std::ofstream(dir.path() + "/support/velmor-chats/6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E.json")
        << conv.dump();

    VelmorThreadView view({thread.get(), {}, {}, [this] { return wall; }});
    view.resize(820, 600);
    view.show();
    thread->appear();
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] {
            // Waits for the trail as well as the row, since the checks below read the trail
            // without testing for null.
            QWidget* w = view.row("old:6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E");
            return w && w->findChild<VelmorChatTrail*>();
        },
        3000))
        << [&] {
               // Runs only when the wait fails. It tells whether the conversation was not loaded
               // at all or was loaded but got no row.
               std::string keys;
               for (const auto& k : view.rowKeys()) keys += k + " ";
               return keys + "days " + std::to_string(thread->days().size()) + " old " +
                      std::to_string(thread->days().empty() ? 0 : thread->days()[0].old.size());
           }();
    QWidget* old = view.row("old:6A1C7C5E-2D0B-4C5E-9F63-4B1B5F0C7C5E");
    EXPECT_TRUE(labels(old).contains("Earlier conversation: Bread"));
    EXPECT_TRUE(labels(old).contains("How long to proof?"));
    // Just one: the reply is drawn as a document, while the user's question is a plain label.
    EXPECT_EQ(old->findChildren<VelmorDocumentView*>().size(), 1);
    EXPECT_TRUE(old->findChild<VelmorChatTrail*>()->shownLines().join(' ').contains("4.2 s"));
}

}  // namespace
}  // namespace velmor
