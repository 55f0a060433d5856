// Opening and closing the settings page many times while the runner answers out of order: one
// list per visit, the newest answer shown, and no widget left behind.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSet>
#include <QStringList>
#include <deque>

#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorSettingsPage.h"

namespace velmor {
namespace {

TEST(SettingsVisits, ManyVisitsListOncePerVisitShowTheNewestAndLeakNoWidgets) {
    std::deque<DirectorVerbs::Done<std::vector<VelmorVerbs::Order>>> orderReplies;
    int skillLists = 0, orderLists = 0;
    DirectorVerbs verbs;
    verbs.ready = [] { return true; };
    verbs.orders = [&](auto done) {
        ++orderLists;
        orderReplies.push_back(std::move(done));
    };
    verbs.skills = [&](auto done) {
        ++skillLists;
        done({std::vector<VelmorVerbs::Skill>{}, std::nullopt});
    };
    verbs.manual = [](auto done) { done({VelmorVerbs::Manual{}, std::nullopt}); };
    VelmorManualModel manual(verbs);
    VelmorOrdersModel orders(verbs);
    VelmorSkillsModel skills(verbs);
    VelmorSettingsVisit visit;
    auto parts = [&] {
        VelmorSettingsPage::Deps p;
        p.manual = &manual;
        p.orders = &orders;
        p.skills = &skills;
        p.visit = &visit;
        p.folderChosen = [] { return true; };
        p.isDemo = [] { return false; };
        return p;
    };
    // Only this test's widgets count: earlier suites may still be letting theirs go meanwhile.
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto allWidgets = QApplication::allWidgets();
    const QSet<QWidget*> before(allWidgets.begin(), allWidgets.end());
    for (int i = 0; i < 200; ++i) {
        auto* page = new VelmorSettingsPage(parts());
        page->show();
        visit.once("orders", [&] { orders.reload(); });  // a section shown again in the same visit
        QApplication::processEvents();
        // The older of the two latest lists answers last.
        if (orderReplies.size() >= 2) {
            auto newer = std::move(orderReplies.back());
            orderReplies.pop_back();
            auto older = std::move(orderReplies.back());
            orderReplies.pop_back();
            newer({std::vector<VelmorVerbs::Order>{
                       {"rule " + std::to_string(i), "s" + std::to_string(i), true, false, "t"}},
                   std::nullopt});
            older({std::vector<VelmorVerbs::Order>{{"stale", "old", true, false, "t"}}, std::nullopt});
            ASSERT_TRUE(orders.orders());
            EXPECT_EQ(orders.orders()->at(0).line, "rule " + std::to_string(i));
        }
        delete page;
        QApplication::processEvents();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(skillLists, 200) << "one list per visit";
    EXPECT_EQ(orderLists, 200);
    QStringList left;
    for (QWidget* w : QApplication::allWidgets()) {
        if (!before.contains(w)) left << QString::fromLatin1(w->metaObject()->className());
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// "Check for updates" opens the stored web address, never another kind of address.
TEST(SettingsUpdatePage, StoredWebAddressOrThePlaceholder) {
    struct Case {
        const char* stored;
        const char* opened;
    };
    const Case cases[] = {
        {"", "https://velmor.app/update?v=1.2"},
        {"https://example.org/get", "https://example.org/get?v=1.2"},
        {" http://example.org/get?old=1 ", "http://example.org/get?v=1.2"},
        {"file:///etc/passwd", "https://velmor.app/update?v=1.2"},
        {"javascript:alert(1)", "https://velmor.app/update?v=1.2"},
        {"https://", "https://velmor.app/update?v=1.2"},
        {"/tmp/update.html", "https://velmor.app/update?v=1.2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorSettingsPage::updateUrl(c.stored, "1.2").toString(), c.opened) << c.stored;
    }
}

}  // namespace
}  // namespace velmor
