/*
 * Builds one chat page for each test in a fixed order: the chat model over the composer's state,
 * then the page over model, thread and timeline, and last the first read of the day. The page's
 * questions are answered by callbacks that read the fixture's fields when called, so a test can
 * change an answer after the page exists and refresh the model to show it. What the page does
 * outwards is only recorded, in lists and counters. A derived fixture sets the sheet's pointers
 * and appearAtStart in its constructor, because SetUp reads them once.
 */
#pragma once
// The chat page made over a real thread model wired to fakes, shown offscreen at the sheet's size:
// the widget tests of the chat's views and the pictures of its states start from it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorChatField.h"
#include "Velmor/chatview/VelmorChatPage.h"
#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/gui/PlainLabelWatch.h"

namespace velmor {

class ChatViews : public ::testing::Test, protected test::ChatFixture {
protected:
    VelmorChatFocus focus;
    // Built with the address of focus, so it has to be declared after it.
    VelmorSelectText select{&focus};
    std::unique_ptr<VelmorChatModel> model;
    std::unique_ptr<VelmorChatPage> page;
    VelmorChatPage::Deps deps;  // as the page was made, for a second page made differently
    std::vector<std::string> notices, opened, copiedLinks;
    VelmorChatPage::HelperState helper = VelmorChatPage::HelperState::Ready;
    // The runner's verbs that count as known. Taking one out and refreshing the model makes the
    // page hide the conversation.
    std::set<std::string> verbs = {"record", "orders", "file"};
    bool limitLine = true, workComposing = false;
    int workOpened = 0, workRefreshed = 0, todayOpened = 0;
    std::unique_ptr<VelmorTimeline> timeline;
    // The sheet the page is kept in; none: the page reads the day each time it is shown.
    VelmorPageVisits* visits = nullptr;
    VelmorAfterMotion* afterMotion = nullptr;
    // When false, the thread is not asked to read, so a test can check what first makes it do so.
    bool appearAtStart = true;

    void SetUp() override {
        VelmorChatModel::Deps m;
        m.state = &composer;
        m.folder = dir.path() + "/cache/chat-attachments";
        m.installed = [] { return true; };
        m.takes = [this](const std::string& v) { return verbs.count(v) > 0; };
        m.threadAvailable = [this] { return thread->available(); };
        m.threadRunning = [this] { return thread->running(); };
        model = std::make_unique<VelmorChatModel>(std::move(m));
        model->refresh();
        VelmorChatPage::Deps d;
        d.model = model.get();
        d.thread = thread.get();
        d.focus = &focus;
        d.select = &select;
        d.helperState = [this](std::optional<int>) { return helper; };
        d.takes = [this](const std::string& v) { return verbs.count(v) > 0; };
        d.folderTop = [this] { return top; };
        // No chosen folder means no root either; otherwise it is the data folder inside the chosen
        // one.
        d.root = [this] { return top ? std::optional(*top + "/data") : std::nullopt; };
        d.openDocument = [this](const std::string& p) { opened.push_back(p); };
        d.notice = [this](const std::string& t) { notices.push_back(t); };
        d.copy = [this](const std::string& t) { copiedLinks.push_back(t); };
        d.now = [this] { return wall; };
        d.agent = agent.get();
        d.work = {[this] { return workComposing; }, [this] { ++workOpened; }, [this] { ++workRefreshed; }};
        // A plain label stands in for the strip, owned by the parent it is given and found by its
        // object name.
        d.workStrip = [](QWidget* parent) {
            auto* strip = ::velmor::test::plainLabel(QStringLiteral("work strip"), parent);
            strip->setObjectName(QStringLiteral("workStrip"));
            return strip;
        };
        d.showsLimitLine = [this] { return limitLine; };
        timeline = std::make_unique<VelmorTimeline>(dir.path() + "/support");
        d.timeline = timeline.get();
        d.openToday = [this] { ++todayOpened; };
        d.visits = visits;
        d.afterMotion = afterMotion;
        // The copy must come before the move on the next line, which gives the callbacks away.
        deps = d;
        page = std::make_unique<VelmorChatPage>(std::move(d));
        page->resize(860, 520);
        page->show();
        if (appearAtStart) thread->appear();
        settle();
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    VelmorChatField* field() { return page->composer()->field(); }
    // Sends real key events to the field, so its own key handling runs, which setting the text
    // would pass by.
    void type(const QString& text) { QTest::keyClicks(field(), text); }
};

}  // namespace velmor
