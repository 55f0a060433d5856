#include "Velmor/chatview/VelmorThreadView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <set>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorBackToNewest.h"
#include "Velmor/chatview/VelmorChatRow.h"
#include "Velmor/chatview/VelmorDayItems.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorNeedsDirectorView.h"
#include "Velmor/chatview/VelmorNoteCard.h"
#include "Velmor/chatview/VelmorReportCardView.h"
#include "Velmor/chatview/VelmorUntilFired.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

namespace R = VelmorChatRows;

// A row of the day with its own spacing above, leading-aligned and at most 640 wide; a bubble
// keeps its own width.
QWidget* padded(QWidget* inner, int above, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(22, above, 22, 0);
    l->setSpacing(0);
    inner->setParent(w);
    const auto policy = inner->sizePolicy().horizontalPolicy();
    const bool ownWidth = policy == QSizePolicy::Maximum || policy == QSizePolicy::Fixed;
    if (!ownWidth) inner->setMaximumWidth(std::min(inner->maximumWidth(), R::kMaxWidth + 12));
    l->addWidget(inner, 0, ownWidth ? Qt::AlignLeft : Qt::Alignment());
    return w;
}

// The job a set reminder's card waits on; none while the reminder is not set.
std::optional<std::string> reminderJob(const VelmorNote& note) {
    if (auto* r = std::get_if<VelmorNote::Reminder>(&note.kind))
        return r->state.c == VelmorNote::ReminderState::Set ? std::optional(r->name) : std::nullopt;
    if (auto* c = std::get_if<VelmorNote::ReminderCard>(&note.kind))
        return c->state.c == VelmorNote::CardState::Set ? std::optional(c->state.name) : std::nullopt;
    return std::nullopt;
}

// A row's height before it is made: its words at about 90 characters a line in the column.
int estimate(const std::string& text, bool user) {
    int lines = 1;
    int run = 0;
    for (char c : text) {
        if (c == '\n' || ++run > 90) {
            ++lines;
            run = 0;
        }
    }
    return (user ? 34 : 44) + lines * 19;
}

}  // namespace

VelmorThreadView::VelmorThreadView(Deps deps, QWidget* parent) : QScrollArea(parent), m_d(std::move(deps)) {
    setObjectName(QStringLiteral("chatThread"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    viewport()->setAutoFillBackground(false);
    m_content = new QWidget(this);
    m_content->setObjectName(QStringLiteral("threadContent"));
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_content->setStyleSheet(QStringLiteral("#threadContent{background:transparent;}"));
    m_content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 8, 0, 12);
    m_column->setSpacing(0);
    m_column->addStretch(1);
    setWidget(m_content);
    m_content->setAutoFillBackground(false);  // setWidget turns it on

    m_coalesce = new QTimer(this);
    m_coalesce->setSingleShot(true);
    m_coalesce->setInterval(0);
    connect(m_coalesce, &QTimer::timeout, this, &VelmorThreadView::rebuild);
    connect(m_d.thread, &VelmorThread::changed, m_coalesce, qOverload<>(&QTimer::start));
    if (m_d.timeline)
        connect(m_d.timeline, &VelmorTimeline::linesChanged, m_coalesce, qOverload<>(&QTimer::start));

    m_catchUp = new QTimer(this);
    m_catchUp->setSingleShot(true);
    m_catchUp->setInterval(kCatchUpMs);
    connect(m_catchUp, &QTimer::timeout, this, &VelmorThreadView::catchUp);

    QScrollBar* bar = verticalScrollBar();
    m_back = new VelmorBackToNewest([this] { scrollToNewest(); }, this);
    m_back->hide();
    connect(m_d.thread, &VelmorThread::changed, m_back,
            [this] { m_back->setAnswering(m_d.thread->running()); });

    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        materialize();
        if (m_programmatic) return;
        setFollowing(bar->maximum() - value <= kFollowSlack);
        // The anchor: the first row whose bottom lies below the view's top.
        m_anchorKey.clear();
        for (const auto& key : m_order) {
            QWidget* w = row(key);
            if (w && w->geometry().bottom() >= value) {
                m_anchorKey = key;
                m_anchorOffset = w->y() - value;
                break;
            }
        }
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        m_programmatic = true;
        if (m_following) {
            bar->setValue(max);
            m_catchUps = 0;
            m_catchUp->start();
        } else if (QWidget* w = row(m_anchorKey)) {
            bar->setValue(w->y() - m_anchorOffset);
        }
        m_programmatic = false;
        materialize();
    });
    rebuild();
}

void VelmorThreadView::catchUp() {
    // Layout can settle after the range moved; a follower is brought down again, a few times.
    if (!m_following || ++m_catchUps > kCatchUpScrolls) return;
    QScrollBar* bar = verticalScrollBar();
    if (bar->value() == bar->maximum()) return;
    m_programmatic = true;
    bar->setValue(bar->maximum());
    m_programmatic = false;
    m_catchUp->start();
}

void VelmorThreadView::wheelEvent(QWheelEvent* event) {
    QScrollArea::wheelEvent(event);
    // A hand scroll up leaves the newest line at once, before the value settles.
    if ((event->angleDelta().y() > 0 || event->pixelDelta().y() > 0) && verticalScrollBar()->maximum() > 0)
        setFollowing(false);
}

void VelmorThreadView::setFollowing(bool following) {
    m_following = following;
    if (m_back->isHidden() == following) return;
    m_back->setAnswering(m_d.thread->running());
    m_back->setVisible(!following);
    placeBack();
}

void VelmorThreadView::placeBack() {
    // Over the bottom-trailing corner of the thread.
    const QSize size = m_back->sizeHint();
    m_back->setGeometry(width() - size.width() - 22, height() - size.height() - 10, size.width(),
                        size.height());
    m_back->raise();
}

void VelmorThreadView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    placeBack();
    materialize();
}

void VelmorThreadView::scrollToNewest() {
    setFollowing(true);
    QScrollBar* bar = verticalScrollBar();
    m_programmatic = true;
    bar->setValue(bar->maximum());
    m_programmatic = false;
    m_catchUps = 0;
    m_catchUp->start();
}

QWidget* VelmorThreadView::row(const std::string& key) const {
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second.data();
}

std::vector<std::string> VelmorThreadView::rowKeys() const {
    return m_order;
}

QWidget* VelmorThreadView::makeRow(const std::string& key, const std::function<QWidget*()>& make) {
    if (QWidget* w = row(key)) return w;
    QWidget* w = make();
    if (w) m_rows[key] = w;
    return w;
}

QWidget* VelmorThreadView::makeSlot(const std::string& key, int estimate, std::function<QWidget*()> make) {
    if (QWidget* w = row(key)) return w;
    // An empty slot holds the row's place at its estimated height until it comes near the view.
    auto* slot = new QWidget(m_content);
    auto* l = new QVBoxLayout(slot);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    slot->setFixedHeight(estimate);
    m_rows[key] = slot;
    m_lazy[key] = Lazy{.make = std::move(make), .estimate = estimate, .slot = slot};
    return slot;
}

void VelmorThreadView::materialize() {
    if (m_materializing || m_lazy.empty()) return;
    m_materializing = true;
    const int top = verticalScrollBar()->value();
    const int shown = viewport()->height();
    // Rows in view are made now; those within the margin a few at a time on later turns, so that
    // no scroll step pays for a screenful of rows.
    const int inTop = top - kInViewSlack, inBottom = top + shown + kInViewSlack;
    const int nearTop = top - kBuildMargin * shown, nearBottom = top + shown + kBuildMargin * shown;
    const int farTop = top - kDropMargin * shown, farBottom = top + shown + kDropMargin * shown;
    int spare = m_idleBuild ? kIdleRows : 0;
    bool more = false;
    for (auto& [key, lazy] : m_lazy) {
        QWidget* slot = lazy.slot.data();
        if (!slot) continue;
        const QRect g = slot->geometry();
        if (!lazy.built) {
            const bool inView = g.bottom() >= inTop && g.top() <= inBottom;
            const bool near = g.bottom() >= nearTop && g.top() <= nearBottom;
            if (!inView && !near) continue;
            if (!inView && spare-- <= 0) {
                more = true;
                continue;
            }
            lazy.built = lazy.make ? lazy.make() : nullptr;
            slot->setMinimumHeight(0);
            slot->setMaximumHeight(QWIDGETSIZE_MAX);
            if (lazy.built) {
                lazy.built->setParent(slot);
                slot->layout()->addWidget(lazy.built);
                lazy.built->show();
            } else {
                slot->setFixedHeight(0);
            }
        } else if (g.bottom() < farTop || g.top() > farBottom) {
            // Far out of view: back to an empty slot of the height it had.
            lazy.estimate = g.height();
            delete lazy.built.data();
            lazy.built = nullptr;
            slot->setFixedHeight(lazy.estimate);
        }
    }
    m_materializing = false;
    m_idleBuild = false;
    if (more) {
        QTimer::singleShot(0, this, [this] {
            m_idleBuild = true;
            materialize();
        });
    }
}

int VelmorThreadView::builtRows() const {
    int n = 0;
    for (const auto& [key, lazy] : m_lazy) n += lazy.built ? 1 : 0;
    return n;
}

void VelmorThreadView::rebuild() {
    VelmorThread& t = *m_d.thread;
    const auto now = m_d.now ? m_d.now() : std::chrono::system_clock::now();
    std::vector<std::string> keys;
    auto add = [&](const std::string& key, const std::function<QWidget*()>& make) {
        if (makeRow(key, make)) keys.push_back(key);
    };
    // A row made only once it comes near the view; `bind` copies what the row needs and is called
    // only for a row not yet in place.
    auto lazy = [&](const std::string& key, int estimate, const auto& bind) {
        if (!row(key)) makeSlot(key, estimate, bind());
        keys.push_back(key);
    };

    // Older days, or why they are not there.
    using Older = VelmorThread::Older;
    const std::string olderKey = "older:" + std::to_string(static_cast<int>(t.older())) + t.olderFailure();
    add(olderKey, [&]() -> QWidget* {
        if (t.days().empty()) return nullptr;
        switch (t.older()) {
            case Older::Idle:
                return padded(new VelmorInkLink(QStringLiteral("Show older days"), [&t] { t.showOlder(); }),
                              4, m_content);
            case Older::Loading:
                return padded(
                    R::quiet(QStringLiteral("Loading older days…"), 12, VelmorInk::faint(), nullptr), 4,
                    m_content);
            case Older::Nothing:
                return nullptr;
            case Older::Failed:
                return padded(
                    R::quiet(QString::fromStdString(t.olderFailure()), 12, VelmorInk::amber(), nullptr), 4,
                    m_content);
        }
        return nullptr;
    });
    if (t.phase() == VelmorThread::Phase::Failed) {
        add("failed:" + t.phaseFailure(), [&] {
            return padded(
                R::quiet(QString::fromStdString(t.phaseFailure()), 12.5, VelmorInk::amber(), nullptr), 12,
                m_content);
        });
    }

    const std::string today = VelmorDayKeys::dayKey(now);
    std::set<std::string> shownIDs;
    for (const auto& day : t.days())
        for (const auto& e : day.entries) shownIDs.insert(e.id);
    auto addNote = [&](const VelmorNote* n) {
        {
            // A card is made again when it changes; its key carries its version.
            auto& [drawn, version] = m_notes[n->id];
            if (!(drawn == *n)) {
                drawn = *n;
                ++version;
            }
            lazy("note:" + n->id + ":" + std::to_string(version), kCardEstimate, [&, n] {
                return [this, note = *n]() -> QWidget* {
                    QWidget* card = VelmorNoteCard::make(note, *m_d.thread, nullptr);
                    if (!card) return nullptr;
                    QWidget* row = padded(card, 8, nullptr);
                    if (auto job = reminderJob(note))
                        return new VelmorUntilFired(*job, true, row, m_d.scheduler, m_d.seen, nullptr);
                    return row;
                };
            });
        }
    };

    // Today's reports: the one waiting for the user's read-back, keyed by its path so that typed
    // words never pass to the next report, and those waiting for their project's Claude Code.
    auto addReports = [&] {
        if (const auto& report = t.report()) {
            add("report:" + report->path,
                [&] { return padded(new VelmorReportCardView(t, report->path, nullptr), 8, m_content); });
        }
        if (!t.needsDirector().empty())
            add("needs-director",
                [&] { return padded(new VelmorNeedsDirectorView(t, nullptr), 8, m_content); });
    };

    // The live turn: the user's line, then the reply as it is written.
    auto addLiveUser = [&] {
        const auto& live = t.live();
        if (!live || !live->user) return;
        add("live-user:" + live->user->id,
            [&] { return padded(VelmorEntryView::userRow(live->user->text), 12, m_content); });
    };
    auto addLiveReply = [&] {
        const auto& live = t.live();
        auto reply = t.liveReply();
        if (!live || !reply) return;
        add("live-reply", [&] {
            VelmorLiveReplyView::Deps d{m_d.actions, m_d.link, m_d.now};
            m_live = new VelmorLiveReplyView(d, nullptr);
            return padded(m_live, 10, m_content);
        });
        std::optional<std::string> status;
        std::optional<TimePoint> since;
        if (t.running()) {
            status = live->status;
            since = live->started;
        }
        m_live->set(*reply, status, since);
    };
    auto addEntry = [&](const VelmorEntry& e) {
        const bool user = e.who == "user";
        lazy("entry:" + e.id + ":" + std::to_string(std::hash<std::string>{}(e.text)), estimate(e.text, user),
             [&] {
                 return [this, e, user]() -> QWidget* {
                     VelmorEntryView::Deps d{
                         .actions = m_d.actions,
                         .link = m_d.link,
                         .root = m_d.root,
                         .thread = m_d.thread,
                         .agent = m_d.agent,
                         .sources = {.opens = m_d.opensSource, .open = m_d.openSource, .now = m_d.now}};
                     return padded(VelmorEntryView::make(e, d), user ? 12 : 10, nullptr);
                 };
             });
    };
    auto addMoment = [&](const VelmorTimelineLine& line) {
        add("moment:" + line.id, [&] { return padded(momentRow(line), 8, m_content); });
    };
    const auto& live = t.live();
    const bool liveUserShows = live && live->user && !shownIDs.count(live->userMsg.value_or(""));
    const bool liveReplyShows = live && t.liveReply().has_value();
    bool todayLoaded = false;
    auto dayItems = [&](const VelmorThreadDay& day, bool isToday) {
        todayLoaded = todayLoaded || isToday;
        std::vector<VelmorTimelineLine> moments;
        if (m_d.timeline) moments = m_d.timeline->lines(day.id);
        VelmorDayItems::Input in;
        in.day = &day;
        in.today = isToday;
        in.todayKey = today;
        in.notes = &t.notes();
        in.forgetting = &t.forgetting();
        in.loaded = &shownIDs;
        if (live) in.liveUserMsg = live->userMsg;
        in.liveUser = liveUserShows;
        in.liveReply = liveReplyShows;
        in.moments = &moments;
        for (const auto& item : VelmorDayItems::items(in)) {
            switch (item.kind) {
                case VelmorDayItem::Kind::Entry:
                    addEntry(*item.entry);
                    break;
                case VelmorDayItem::Kind::Note:
                    addNote(item.note);
                    break;
                case VelmorDayItem::Kind::LiveUser:
                    addLiveUser();
                    break;
                case VelmorDayItem::Kind::LiveReply:
                    addLiveReply();
                    break;
                case VelmorDayItem::Kind::Moment:
                    addMoment(*item.moment);
                    break;
            }
        }
        if (isToday) addReports();
    };

    // The thread keeps today first; the page reads from the oldest down.
    for (auto d = t.days().rbegin(); d != t.days().rend(); ++d) {
        const VelmorThreadDay& day = *d;
        lazy("day:" + day.id, 36, [&] {
            return [id = day.id, now]() -> QWidget* {
                auto* title = R::quiet(QString::fromStdString(VelmorDayKeys::dayTitle(id, now)), 12,
                                       VelmorInk::faint(), nullptr);
                title->setFont(systemFont(12, QFont::DemiBold));
                return padded(title, 18, nullptr);
            };
        });
        for (const auto& old : day.old) {
            lazy("old:" + old.id, 60 + 40 * static_cast<int>(old.messages.size()), [&] {
                return [this, old]() -> QWidget* {
                    auto* box = new QWidget;
                    auto* l = new QVBoxLayout(box);
                    l->setContentsMargins(0, 0, 0, 0);
                    l->setSpacing(10);
                    QLabel* title =
                        R::quiet(QStringLiteral("Earlier conversation: ") + QString::fromStdString(old.title),
                                 11.5, VelmorInk::faint(), box);
                    title->setFont(systemFont(11.5, QFont::Medium));
                    l->addWidget(title);
                    const VelmorChatRow::Deps rowDeps{
                        .actions = m_d.actions, .link = m_d.link, .root = m_d.root};
                    for (const auto& m : old.messages)
                        l->addWidget(VelmorChatRow::make(m, false, rowDeps, box));
                    return padded(box, 4, nullptr);
                };
            });
        }
        dayItems(day, day.id == today);
    }
    // Today's live turn and cards stand even before today's lines are read.
    if (!todayLoaded) {
        VelmorThreadDay empty;
        empty.id = today;
        dayItems(empty, true);
    }
    placed(keys);
}

void VelmorThreadView::placed(const std::vector<std::string>& keys) {
    // Rows no longer shown go; the live reply is made again for the next turn.
    std::set<std::string> keep(keys.begin(), keys.end());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (keep.count(it->first) || !it->second) {
            ++it;
            continue;
        }
        if (it->first == "live-reply") m_live = nullptr;
        m_lazy.erase(it->first);
        delete it->second.data();
        it = m_rows.erase(it);
    }
    if (keys == m_order) return;
    // Put them in order above the closing stretch.
    while (m_column->count() > 1) delete m_column->takeAt(0);
    for (std::size_t i = 0; i < keys.size(); ++i) m_column->insertWidget(static_cast<int>(i), row(keys[i]));
    m_order = keys;
    // Once the slots are laid out, those near the view are made.
    QTimer::singleShot(0, this, &VelmorThreadView::materialize);
}

QWidget* VelmorThreadView::momentRow(const VelmorTimelineLine& line) {
    auto* row = new QWidget;
    row->setMaximumWidth(R::kMaxWidth);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    const std::string words = VelmorTimeline::words(line);
    l->addWidget(R::quiet(QString::fromStdString(words), 13, VelmorInk::text(), row), 0, Qt::AlignBaseline);
    QLabel* time = R::quiet(QString::fromStdString(formatDate(line.at, "HH:mm", "en_US_POSIX")), 11,
                            VelmorInk::faint(), row);
    time->setWordWrap(false);
    l->addWidget(time, 0, Qt::AlignBaseline);
    using Kind = VelmorTimelineLine::Kind;
    if ((line.kind == Kind::Report || line.kind == Kind::Morning) && m_d.openToday)
        l->addWidget(new VelmorInkLink(QStringLiteral("Open Today"), m_d.openToday, row), 0,
                     Qt::AlignBaseline);
    l->addStretch(1);
    R::addMessageMenu(row, m_d.actions, {line.id, words, false, false});
    return row;
}

}  // namespace velmor
