/*
 * Rebuilds the whole list from the for-you record each time refresh runs: it filters out needs
 * that are put off, replaces the old body, and adds a title, one row per visible need and a
 * closing note. Each row turns the need's action kind into at most one main control, then adds
 * Accept, the commit copy and Not now as they apply. Clicks leave through the service callbacks or
 * the sheet model. Since a refresh replaces the rows, anything that finishes later holds its
 * widgets through QPointer.
 */
#include "Velmor/sheetview/VelmorNeedsPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/needs/NeedsGuard.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

QPushButton* textButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    setPlainToolTip(b, title);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(
        QString("QPushButton { color:%1; font-size:11.5px; font-weight:500; text-decoration:underline;"
                " border:none; background:transparent; padding:0; }")
            .arg(VelmorInk::css(VelmorInk::withAlpha(VelmorInk::title(), 0.85))));
    return b;
}

}  // namespace

// The column must exist before refresh, which inserts the body into it.
VelmorNeedsPage::VelmorNeedsPage(Deps services, QWidget* parent) : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-needs");
    m_column = sheetPageColumn(this);
    refresh();
}

void VelmorNeedsPage::refresh() {
    // One reading of the time serves the whole filter, so all needs are judged at the same moment.
    const auto now = m_s.clock ? m_s.clock() : std::chrono::system_clock::now();
    const std::optional<VelmorForYou> record = m_s.forYou ? m_s.forYou() : std::nullopt;
    std::vector<VelmorForYou::Need> visible;
    if (record) {
        for (const auto& need : record->needs) {
            // Without a hidden callback, every need counts as visible.
            if (!m_s.hidden || !m_s.hidden(need.key, now)) visible.push_back(need);
        }
    }
    // The old body goes with all its rows, and the new one takes its place at the top of the
    // column.
    retireWidget(m_body);
    m_body = new QWidget(m_column->parentWidget());
    m_column->insertWidget(0, m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* title = new QHBoxLayout();
    title->setSpacing(10);
    title->addWidget(inkLabel("Needs you", systemFont(20, QFont::Bold), QColor("#F4EFE6"), false, m_body), 0,
                     Qt::AlignBaseline);
    title->addWidget(inkLabel("what waits on your hands", systemFont(12), VelmorInk::faint(), false, m_body),
                     0, Qt::AlignBaseline);
    title->addStretch(1);
    // No record means no count label at all; a record with nothing visible gets an empty one.
    if (record) {
        auto* count = inkLabel(
            QString::fromStdString(visible.empty() ? "" : std::to_string(visible.size()) + " waiting"),
            appFont(), VelmorInk::faint(), false, m_body);
        count->setObjectName("needsCount");
        title->addWidget(count, 0, Qt::AlignBaseline);
    }
    column->addLayout(title);
    column->addSpacing(18);

    const QString quiet = "color:" + VelmorInk::css(VelmorInk::faint()) + "; font-size:12px;";
    // No record yet and a record with nothing left to do are separate cases with separate texts.
    if (!record) {
        column->addWidget(
            inkLabel("Empty until Velmor's first summary of your folder. It lists what waits on you: reports "
                     "to read back, decisions, failed jobs.",
                     systemFont(12), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}, m_body));
    } else if (visible.empty()) {
        column->addWidget(
            inkLabel("Nothing for you to do.", systemFont(12), VelmorInk::faint(), false, m_body));
    } else {
        for (const auto& need : visible) {
            column->addWidget(row(need));
            column->addSpacing(8);
        }
    }
    // With 5 needs recorded and 3 visible, the note says 2 are put off. It also appears under
    // "Nothing for you to do." when every need is hidden.
    if (record && visible.size() < record->needs.size()) {
        column->addSpacing(12);
        auto* off = inkLabel(QString::fromStdString(std::to_string(record->needs.size() - visible.size()) +
                                                    " put off with Not now; each comes back after " +
                                                    std::to_string(kNotNowDays) + " days."),
                             appFont(), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}, m_body);
        off->setObjectName("putOff");
        column->addWidget(off);
    }
    m_body->show();
}

// Builds the row under m_body, so refresh must have made the new body first. Handlers capture
// copies of the need's fields, because the need belongs to a local list in refresh that is gone
// before any click.
QWidget* VelmorNeedsPage::row(const VelmorForYou::Need& need) {
    auto* w = new QWidget(m_body);
    w->setObjectName(QString::fromStdString("need:" + need.key));
    w->setAttribute(Qt::WA_StyledBackground);
    // A colon in a stylesheet selector starts a pseudo-state, so a name such as "need:abc" could
    // not be matched. Both the selector and the object name use "need_abc" and have to stay the
    // same. Selecting by name also keeps the border off the row's children.
    w->setStyleSheet(QString("#%1 { border-top:1px solid %2; }")
                         .arg(w->objectName().replace(':', '_'), VelmorInk::css(VelmorInk::rule())));
    w->setObjectName(w->objectName().replace(':', '_'));
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(6);

    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    if (need.project) {
        head->addWidget(
            inkLabel(QString::fromStdString(*need.project), appFont(), VelmorInk::faint(), false, w));
    }
    // A need without a summary block and one whose block lacks a headline both end up with the
    // placeholder text.
    const auto headline = need.forYou ? need.forYou->headline : std::nullopt;
    head->addWidget(headline ? inkLabel(QString::fromStdString(*headline), appFont(QFont::DemiBold),
                                        QColor("#ECE6DC"), InkLabel{.wrap = true, .yields = true}, w)
                             : inkLabel("Velmor has not written this one for you yet",
                                        slanted(systemFont(13)), QColor("#A39D92"), false, w),
                    1);
    const auto now = m_s.clock ? m_s.clock() : std::chrono::system_clock::now();
    // An age of "today" becomes "since today", any other gets "waiting " in front, and a need
    // without an age shows nothing.
    if (const auto age = VelmorForYou::age(need.since, now)) {
        head->addWidget(inkLabel(QString::fromStdString(*age == "today" ? "since today" : "waiting " + *age),
                                 systemFont(11), VelmorInk::faint(), false, w));
    }
    column->addLayout(head);
    if (need.forYou && need.forYou->body) {
        column->addWidget(inkLabel(QString::fromStdString(*need.forYou->body), appFont(), QColor("#B8B2A7"),
                                   InkLabel{.wrap = true, .yields = true}, w));
    }
    // Stays hidden until a read-back answers; the Accept handler below fills it.
    auto* acceptLine =
        inkLabel(QString(), appFont(), QColor("#B8B2A7"), InkLabel{.wrap = true, .yields = true}, w);
    acceptLine->setObjectName("acceptLine");
    acceptLine->hide();
    column->addWidget(acceptLine);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(6);
    // A configured home takes precedence over the real one, and the same value serves both link
    // resolving and the Accept check.
    const std::string home = m_s.home ? *m_s.home : NeedsGuard::realHome();
    const std::optional<std::string> target = need.action ? need.action->target : std::nullopt;
    const std::string kind = need.action ? need.action->kind : std::string();
    // Does nothing without a model or a target. The ref is resolved first, the early summary is
    // requested before the document opens, and the island grows last. The page is passed along as
    // Needs, the place the document was opened from.
    auto openDoc = [this, target, home] {
        if (!m_s.model || !target) return;
        const VelmorDocRef ref = m_s.model->resolving(*target, home);
        if (m_s.startSoon) m_s.startSoon();
        m_s.model->open(ref, std::nullopt, VelmorPage::Needs);
        if (m_s.grow) m_s.grow();
    };
    // At most one branch applies. An unknown kind, or a file kind that lacks its target, gets no
    // main control, yet the row still offers Not now.
    if ((kind == "open_report" || kind == "open_file") && target) {
        auto* b = textButton(kind == "open_report" ? "Open the report" : "Open it", w);
        connect(b, &QPushButton::clicked, this, openDoc);
        actions->addWidget(b);
    } else if (kind == "open_scheduled" || kind == "open_decisions") {
        auto* b = textButton(kind == "open_scheduled" ? "Open Scheduled" : "Open Decisions", w);
        const VelmorPage page = kind == "open_scheduled" ? VelmorPage::Scheduled : VelmorPage::Decisions;
        connect(b, &QPushButton::clicked, this, [this, page] {
            if (m_s.model) m_s.model->show(page);
        });
        actions->addWidget(b);
    } else if (kind == "delete_file" && target) {
        // The click only reveals the file; deleting it is left to the user.
        auto* b = textButton("Show in the file manager", w);
        connect(b, &QPushButton::clicked, this, [this, target] {
            if (m_s.reveal) m_s.reveal(*target);
        });
        actions->addWidget(b);
    } else if (kind == "needs_vpn") {
        actions->addWidget(
            inkLabel("Needs the work VPN", systemFont(11, QFont::Medium), QColor("#A39D92"), false, w));
    }
    const std::optional<std::string> data = m_s.dataFolder ? m_s.dataFolder() : std::nullopt;
    // The target is tested before it is dereferenced, and acceptable has to admit the path before
    // reportNumber's result is dereferenced below.
    if (need.isReadBack() && target && NeedsGuard::acceptable(*target, data, home)) {
        auto* accept = textButton("Accept", w);
        accept->setObjectName("acceptButton");
        const std::string number = *NeedsGuard::reportNumber(*target);
        const std::string key = need.key;
        // A need without a project is recorded under "yours", the label VelmorLabel::repo maps to
        // no repo.
        const std::string project = need.project.value_or("yours");
        const std::string path = *target;
        // The answer may arrive after a refresh has removed the row. Button and line belong to the
        // same row, so checking the button is enough for both.
        QPointer<QPushButton> guard(accept);
        QPointer<QLabel> line(acceptLine);
        connect(accept, &QPushButton::clicked, this, [this, guard, line, number, path, key, project] {
            // The property works as a lock: a second click while a read-back is running is
            // ignored, until done clears it.
            if (!guard || guard->property("accepting").toBool()) return;
            guard->setProperty("accepting", true);
            guard->setText("Recording\u2026");
            line->hide();
            // Runs for whatever outcome the read-back reports: it restores the button so Accept
            // can be pressed again, and shows the given text.
            auto done = [guard, line](std::string text) {
                if (!guard) return;
                guard->setProperty("accepting", false);
                guard->setText("Accept");
                line->setText(QString::fromStdString(text));
                line->show();
            };
            m_s.readBack(number, path, key, project, done);
        });
        actions->addWidget(accept);
    }
    if (need.commitLine) {
        auto* copy = textButton("Copy the commit line", w);
        copy->setObjectName("copyCommit");
        const std::string text = *need.commitLine;
        QPointer<QPushButton> guard(copy);
        connect(copy, &QPushButton::clicked, this, [this, guard, text] {
            if (m_s.model) m_s.model->copy(text);
            guard->setText("Copied");
            // The button is the timer's context, so a row removed within the 1.5 seconds cancels
            // the change back.
            QTimer::singleShot(1500, guard, [guard] {
                if (guard) guard->setText("Copy the commit line");
            });
        });
        actions->addWidget(copy);
    }
    // Pushes Not now to the right edge, away from the row's other actions.
    actions->addStretch(1);
    auto* notNow = new QPushButton("Not now", w);
    notNow->setObjectName("notNow");
    setPlainToolTip(notNow, QString("Hide it for %1 days").arg(kNotNowDays));
    notNow->setFlat(true);
    notNow->setCursor(Qt::PointingHandCursor);
    notNow->setStyleSheet(
        "QPushButton { color:#A39D92; font-size:11px; border:none; background:transparent; }");
    const std::string key = need.key;
    connect(notNow, &QPushButton::clicked, this, [this, key] {
        // The put-off is passed on first, so the refresh that follows can already find the need
        // hidden. That refresh waits for the next turn because it retires the row whose button is
        // still handling this click.
        if (m_s.notNow) m_s.notNow(key, m_s.clock ? m_s.clock() : std::chrono::system_clock::now());
        QTimer::singleShot(0, this, &VelmorNeedsPage::refresh);
    });
    actions->addWidget(notNow);
    column->addLayout(actions);
    return w;
}

}  // namespace velmor
