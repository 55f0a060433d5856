/*
 * Assembles the chat page and decides which of two sides it shows: the conversation column or an
 * install card. sync() makes that choice from the model and the helper callbacks, and runs at
 * construction, on the model's changed signal and from onShow(). The thread view's links come back
 * through follow(), which classifies the target and hands the result to a callback. Many
 * dependencies are optional and tested before use, but the model and thread are used without a
 * check and must be set.
 */
#include "Velmor/chatview/VelmorChatPage.h"

#include <sys/stat.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatCard.h"
#include "Velmor/chatview/VelmorChatComposer.h"
#include "Velmor/chatview/VelmorSelectTextLayer.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "Velmor/docs/VelmorLink.h"
#include "Velmor/sheet/VelmorOnShow.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {
namespace {

// The page counts as ready when the helper takes all of these.
const char* const kVerbs[] = {"record", "orders", "file"};

std::string lowerCase(std::string s) {
    // Going through unsigned char matters: tolower is undefined for negative values, which bytes
    // of UTF-8 text can be where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// The order of the tests sets the outcome. NeedsUpdate gives Outdated even when installed is
// false, and an installed runner that lacks a verb is also Outdated rather than Install. Install
// is left for a runner that is absent and has no update pending.
VelmorChatPage::Readiness VelmorChatPage::readiness(bool installed, HelperState state, bool takesAll) {
    if (installed && state != HelperState::NeedsUpdate && takesAll) return Readiness::Ready;
    if (state == HelperState::NeedsUpdate) return Readiness::Outdated;
    if (installed && !takesAll) return Readiness::Outdated;
    return Readiness::Install;
}

VelmorChatPage::Readiness VelmorChatPage::readiness() const {
    const bool installed = m_d.model->installed();
    // Without a helperState callback the state falls back to NotInstalled, which alone does not
    // prevent Ready if the model reports an installed runner.
    const HelperState state =
        m_d.helperState ? m_d.helperState(m_d.model->runnerVersion()) : HelperState::NotInstalled;
    bool all = true;
    // A missing takes callback counts as a refusal, so the page cannot become ready without one.
    // After the first refused verb the rest are not asked.
    for (const char* v : kVerbs) all = all && m_d.takes && m_d.takes(v);
    return readiness(installed, state, all);
}

std::string VelmorChatPage::shortAuth(const std::string& auth, bool claudeLogin) {
    // Cuts at the first separator: "Plan · name · more" becomes "Plan", or "Plan · no API key" on
    // the Claude login. Text without a separator is kept whole.
    const auto cut = auth.find(" \u00B7 ");
    std::string part = cut == std::string::npos ? auth : auth.substr(0, cut);
    if (claudeLogin) part += " \u00B7 no API key";
    return part;
}

VelmorChatPage::LinkAction VelmorChatPage::linkAction(const std::string& url,
                                                      const std::optional<std::string>& root) {
    // Paths are resolved under the root, and with no root nothing exists. stat follows symbolic
    // links, so a link to a folder is turned down like the folder itself.
    auto exists = [&root](const std::string& path) {
        if (!root) return false;
        struct stat st {};
        // An item that is not a folder.
        return ::stat((*root + "/" + path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    };
    const VelmorLink link = VelmorLink::classify(url, "now.md", exists);
    switch (link.kind) {
        case VelmorLink::Kind::Local: {
            // Lower-casing the file name lets "Notes.MD" pass as Markdown. Names that start with
            // ".env" are kept out even with the right ending, so ".env.md" gives NotMarkdown.
            const std::string name = lowerCase(std::filesystem::path(link.text).filename().string());
            // The length test comes first because size() - 3 would wrap round for a shorter name.
            const bool markdown = name.size() >= 3 && name.compare(name.size() - 3, 3, ".md") == 0;
            if (markdown && name.rfind(".env", 0) != 0) return {LinkCase::Open, link.text};
            return {LinkCase::NotMarkdown, link.text};
        }
        case VelmorLink::Kind::External:
            return {LinkCase::Copied, link.text};
        case VelmorLink::Kind::Missing:
            // Leaves the switch for the shared NotInFolder result below.
            break;
    }
    return {LinkCase::NotInFolder, link.text};
}

void VelmorChatPage::follow(const QString& link) {
    // The root is asked for at each click, so a folder changed since the page was built takes
    // effect without rebuilding it.
    const auto action = linkAction(link.toStdString(), m_d.root ? m_d.root() : std::nullopt);
    auto notice = [this](const std::string& text) {
        if (m_d.notice) m_d.notice(text);
    };
    switch (action.c) {
        case LinkCase::Open:
            if (m_d.openDocument) m_d.openDocument(action.text);
            return;
        case LinkCase::NotMarkdown:
            return notice("Only markdown opens here: " + action.text);
        case LinkCase::Copied:
            if (m_d.copy) m_d.copy(action.text);
            return notice("Link copied: " + action.text);
        case LinkCase::NotInFolder:
            return notice("Not in your Velmor folder: " + action.text);
    }
}

VelmorChatPage::VelmorChatPage(Deps deps, QWidget* parent) : QWidget(parent), m_d(std::move(deps)) {
    setObjectName(QStringLiteral("chatPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 14, 22, 6);
    header->setSpacing(10);
    header->addWidget(
        inkLabel(QStringLiteral("Chat"), systemFont(20, QFont::Bold), QColor("#F4EFE6"), false, this), 0,
        Qt::AlignBaseline);
    m_context = inkLabel(QString(), systemFont(12), VelmorInk::faint(), false, this);
    header->addWidget(m_context, 0, Qt::AlignBaseline);
    header->addStretch(1);
    column->addLayout(header);

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    m_column = new QWidget(m_body);
    auto* conversation = new QVBoxLayout(m_column);
    conversation->setContentsMargins(0, 0, 0, 0);
    conversation->setSpacing(0);
    VelmorChatRows::MessageActions actions{.copy = m_d.copy, .select = m_d.select};
    // Passed to the thread view, so its links are sorted by follow() rather than opened there.
    auto link = [this](const QString& l) { follow(l); };
    m_thread = new VelmorThreadView({.thread = m_d.thread,
                                     .actions = actions,
                                     .link = link,
                                     .now = m_d.now,
                                     .scheduler = m_d.scheduler,
                                     .seen = m_d.seen,
                                     .opensSource = m_d.opensSource,
                                     .openSource = m_d.openSource,
                                     .root = m_d.root,
                                     .agent = m_d.agent,
                                     .timeline = m_d.timeline,
                                     .openToday = m_d.openToday,
                                     .openSettings = m_d.openSettings,
                                     .manualCard = m_d.manualCard,
                                     .reduceMotion = m_d.reduceMotion},
                                    m_column);
    conversation->addWidget(m_thread, 1);
    // The card sits between the thread and the composer. The board is passed on as a reference, so
    // it must live as long as the card uses it.
    if (m_d.board) {
        auto* cardBox = new QWidget(m_column);
        auto* cardInset = new QVBoxLayout(cardBox);
        cardInset->setContentsMargins(22, 0, 22, 0);
        // No alignment: an aligned card shrinks to its own hint, a third of the thread; unaligned it
        // takes the row's width up to its own greatest, from the leading edge.
        cardInset->addWidget(new VelmorChatCard(*m_d.board, m_d.answerCard, cardBox));
        conversation->addWidget(cardBox);
    }
    auto* composerBox = new QWidget(m_column);
    auto* composerInset = new QVBoxLayout(composerBox);
    composerInset->setContentsMargins(22, 6, 22, 14);
    m_composer = new VelmorChatComposer({.model = m_d.model,
                                         .thread = m_d.thread,
                                         .voice = m_d.voice,
                                         .focus = m_d.focus,
                                         .reduceMotion = m_d.reduceMotion,
                                         .mayFocus = m_d.mayFocus,
                                         .sent = m_d.sent,
                                         .agent = m_d.agent,
                                         .work = m_d.work,
                                         .workStrip = m_d.workStrip,
                                         .showsLimitLine = m_d.showsLimitLine,
                                         .showLimits = m_d.showLimits,
                                         .scratchFolder = m_d.scratchFolder,
                                         .beforeFirstMessage = m_d.beforeFirstMessage},
                                        composerBox);
    composerInset->addWidget(m_composer);
    conversation->addWidget(composerBox);
    m_body->addWidget(m_column);
    // Created after the column's other children, so it stacks above them. It is in no layout,
    // which is why resizeEvent() has to size it.
    if (m_d.select) m_select = new VelmorSelectTextLayer(*m_d.select, m_d.copy, m_column);

    connect(m_d.model, &VelmorChatModel::changed, this, &VelmorChatPage::sync);
    // Fills the header and picks a side at once, without waiting for the model's first change.
    sync();
    new VelmorOnShow(this, {.visits = m_d.visits, .afterMotion = m_d.afterMotion, .page = VelmorPage::Chat},
                     [this] { onShow(); });
}

void VelmorChatPage::sync() {
    const auto top = m_d.folderTop ? m_d.folderTop() : std::nullopt;
    // Shows just the last part of the path: "/home/me/Work" gives "Work · Claude Code", or "Work ·
    // Codex" on that route.
    const std::string folder = top ? std::filesystem::path(*top).filename().string() : "no folder";
    const bool codex = m_d.codexRoute && m_d.codexRoute();
    m_context->setText(QString::fromStdString(folder + " \u00B7 " + (codex ? "Codex" : "Claude Code")));

    const Readiness r = readiness();
    // An install card built earlier is left in the stack, so it can be shown again if the runner
    // stops being ready.
    if (r == Readiness::Ready) {
        m_body->setCurrentWidget(m_column);
        return;
    }
    const bool outdated = r == Readiness::Outdated;
    // The card is rebuilt when there is none or when its outdated flag no longer fits. Other model
    // changes keep the same widget, and with it whatever state it holds.
    if (!m_install || m_installOutdated != outdated) {
        retireWidget(m_install);
        m_install = m_d.installCard ? m_d.installCard(outdated, m_body) : nullptr;
        // Covers both a missing installCard callback and one that returns null, so the stack has a
        // widget to show.
        if (!m_install) {
            QLabel* plain = inkLabel(outdated ? QStringLiteral("Update the helper to chat here.")
                                              : QStringLiteral("Install the helper to chat here."),
                                     appFont(), QColor("#AAA49A"), false, m_body);
            plain->setAlignment(Qt::AlignCenter);
            m_install = plain;
        }
        m_installOutdated = outdated;
        m_body->addWidget(m_install);
    }
    m_body->setCurrentWidget(m_install);
}

void VelmorChatPage::onShow() {
    // The model is refreshed before sync() reads it, so the header and the chosen side follow the
    // newest state even if the refresh signals no change.
    m_d.model->refresh();
    m_d.thread->appear();
    sync();
}

void VelmorChatPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A hidden layer is skipped, so this does not prepare its geometry for a later showing.
    if (m_select && m_select->isVisible()) m_select->setGeometry(m_column->rect());
}

}  // namespace velmor
