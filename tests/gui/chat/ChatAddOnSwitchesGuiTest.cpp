// The add-on switches: what shows before, after and without the helper's list, a turned switch
// resting until the helper answers, and a change the helper did not take snapping back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <nlohmann/json.hpp>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAddOnSwitches.h"
#include "Velmor/chatview/VelmorAddOnSwitchesView.h"
#include "Velmor/scheduleview/VelmorSmallSwitch.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "shared/json/RecordCoding.h"

namespace velmor {
namespace {

// A helper link whose list and switch answers wait until the test gives them.
class HeldLink final : public ChatHelperLink {
public:
    std::vector<std::function<void(std::optional<std::vector<ServerSwitchWire>>)>> lists;
    std::vector<std::pair<nlohmann::json, std::function<void(bool)>>> switches;

    HelperLinkState::Kind state() const override { return HelperLinkState::Kind::Paired; }
    void start() override {}
    double pairWait() const override { return 0; }
    void chatTurn(const ChatTurnWire&, std::function<void(std::optional<std::string>)>) override {}
    void chatStop(const std::string&, bool) override {}
    void chatLines(const std::string&,
                   std::function<void(std::optional<std::vector<ChatLineWire>>)>) override {}
    void chatForget(const std::string&, const std::vector<std::string>&,
                    std::function<void(std::optional<ChatForgotWire>)>) override {}
    void chatReplaced(const ChatReplacedWire&, std::function<void(bool)>) override {}
    void ping(std::function<void(bool)> done) override { done(true); }
    std::uint64_t heard() const override { return 0; }
    void servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) override {
        lists.push_back(std::move(done));
    }
    void serverSwitch(const ServerSwitchWire& change, std::function<void(bool)> done) override {
        switches.push_back({change.toJson(), std::move(done)});
    }
    void answerList(std::optional<nlohmann::json> list) {
        auto done = std::move(lists.front());
        lists.erase(lists.begin());
        done(list ? RecordCoding::decode<std::vector<ServerSwitchWire>>(list->dump()) : std::nullopt);
    }
};

nlohmann::json twoServers(bool notesAsks) {
    return nlohmann::json::array({{{"server", "calendar"}, {"askEachCall", false}},
                                  {{"server", "notes"}, {"askEachCall", notesAsks}}});
}

QStringList rowNames(QWidget& view) {
    QStringList out;
    for (auto* row : view.findChildren<VelmorInkRow*>())
        if (row->isVisibleTo(&view)) out << row->label()->text();
    return out;
}

TEST(AddOnSwitches, StatusLinesRowsAndTheHelpersAnswers) {
    HeldLink link;
    VelmorAddOnSwitchesView view(link);
    EXPECT_TRUE(link.lists.empty());  // read when it comes on screen
    view.show();
    ASSERT_EQ(link.lists.size(), 1u);
    // Before the first answer: no line and no rows.
    EXPECT_TRUE(view.statusLine()->isHidden());
    EXPECT_TRUE(rowNames(view).isEmpty());

    link.answerList(nlohmann::json::array());
    EXPECT_EQ(view.statusLine()->text(), "None yet. An add-on shows here after your AI uses it in Velmor.");
    EXPECT_TRUE(rowNames(view).isEmpty());

    view.model()->load();
    link.answerList(twoServers(true));
    EXPECT_TRUE(view.statusLine()->isHidden());
    EXPECT_EQ(rowNames(view), (QStringList{"calendar", "notes"}));  // the helper's order
    EXPECT_TRUE(view.switchOf("notes")->isChecked());
    EXPECT_EQ(view.switchOf("notes")->accessibleName(), "Ask before each call to notes");

    // A failed list keeps the rows, with the line above them.
    view.model()->load();
    link.answerList(std::nullopt);
    EXPECT_EQ(view.statusLine()->text(),
              "Velmor's helper did not answer, so your add-ons cannot be shown now.");
    EXPECT_EQ(rowNames(view), (QStringList{"calendar", "notes"}));

    // Turning a switch rests only its row until the helper answers; refused, it snaps back.
    view.switchOf("notes")->click();
    EXPECT_FALSE(view.switchOf("notes")->isChecked());
    EXPECT_FALSE(view.switchOf("notes")->isEnabled());
    EXPECT_TRUE(view.switchOf("calendar")->isEnabled());
    ASSERT_EQ(link.switches.size(), 1u);
    EXPECT_EQ(link.switches[0].first, (nlohmann::json{{"server", "notes"}, {"askEachCall", false}}));
    link.switches[0].second(false);
    EXPECT_TRUE(view.switchOf("notes")->isEnabled());
    EXPECT_EQ(view.failedLine()->text(), "Velmor's helper did not take that change. Try again.");
    link.answerList(twoServers(true));
    EXPECT_TRUE(view.switchOf("notes")->isChecked());
    // The next switch turned clears the line.
    view.switchOf("calendar")->click();
    EXPECT_TRUE(view.failedLine()->isHidden());
}

}  // namespace
}  // namespace velmor
