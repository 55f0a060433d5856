#include "Velmor/chatview/VelmorThreadView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <set>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorArrival.h"
#include "Velmor/chatview/VelmorBackToNewest.h"
#include "Velmor/chatview/VelmorChatRow.h"
#include "Velmor/chatview/VelmorDayItems.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorLiveReplyView.h"
#include "Velmor/chatview/VelmorMotionEffect.h"
#include "Velmor/chatview/VelmorNeedsDirectorView.h"
#include "Velmor/chatview/VelmorNoteCard.h"
#include "Velmor/chatview/VelmorReportCardView.h"
#include "Velmor/chatview/VelmorThreadColumn.h"
#include "Velmor/chatview/VelmorUntilFired.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/scheduleview/VelmorSmallSpinner.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

namespace R = VelmorChatRows;

// A row of the day with its own spacing above, leading-aligned and at most 640 wide; a bubble
// keeps its own width, and a card that hangs into the margin (its "hang") starts that much before.
QWidget* padded(QWidget* inner, int above, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QVBoxLayout(w);
    const int hang = inner->property("hang").toInt();
    l->setContentsMargins(22 - hang, above, 22, 0);
    l->setSpacing(0);
    inner->setParent(w);
    const auto policy = inner->sizePolicy().horizontalPolicy();
    const bool ownWidth = policy == QSizePolicy::Maximum || policy == QSizePolicy::Fixed;
    if (ownWidth) {
        l->addWidget(inner, 0, Qt::AlignLeft);
        return w;
    }
    inner->setMaximumWidth(std::min(inner->maximumWidth(), R::kMaxWidth + 12 + hang));
    // In a line of its own: a column asks its rows' heights at its whole width, and a row narrowed
    // only by its maximum would be measured wider than it is laid out.
    auto* line = new QHBoxLayout;
    line->setSpacing(0);
    line->addWidget(inner, 1);
    line->addStretch(0);
    l->addLayout(line);
    return w;
}

// A row of the thread centred across its width, with its own spacing above.
QWidget* centred(QWidget* inner, int above, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(22, above, 22, 0);
    l->setSpacing(0);
    inner->setParent(w);
    l->addWidget(inner, 0, Qt::AlignHCenter);
    return w;
}

// While today is read: the word "Today" over three bars of different lengths.
class LoadingShape : public QWidget {
public:
    static constexpr double kWidths[] = {0.55, 0.8, 0.4};
    explicit LoadingShape(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("todayPlaceholder"));
        setAccessibleName(QStringLiteral("Reading today's conversation"));
        setFixedHeight(heightFor());
        setMaximumWidth(520);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QFont font = systemFont(12, QFont::DemiBold);
        p.setFont(font);
        p.setPen(VelmorInk::faint());
        const QFontMetrics fm(font);
        p.drawText(QPoint(0, fm.ascent()), QStringLiteral("Today"));
        int y = fm.height() + 10;
        for (double w : kWidths) {
            p.fillRect(QRectF(0, y, std::min(double(width()), 520 * w), 12), VelmorInk::fill());
            y += 12 + 10;
        }
    }

private:
    static int heightFor() { return QFontMetrics(systemFont(12, QFont::DemiBold)).height() + 3 * (10 + 12); }
};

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
    viewport()->setAutoFillBackground(false);
    m_content = new VelmorThreadColumn(this);
    m_content->setObjectName(QStringLiteral("threadContent"));
    m_content->setAttribute(Qt::WA_TranslucentBackground);
    m_content->setAutoFillBackground(false);
    // Content shorter than the view sits at its bottom, by the composer.
    m_content->setMargins(8, 12);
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
    m_back = new VelmorBackToNewest([this] { scrollToNewest(true); }, this);
    m_back->hide();
    connect(m_d.thread, &VelmorThread::changed, m_back,
            [this] { m_back->setAnswering(m_d.thread->running()); });

    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_programmatic && !m_scrollAnimation) {
            setFollowing(bar->maximum() - value <= kFollowSlack);
            // Taken before the rows coming into view are made: the place as the reader saw it.
            takeAnchor(value);
        }
        materialize();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this] { keepPlace(); });
    // Rows made or grown above the reader move the content under the view without changing the
    // range at times (one row grows as another shrinks): the place is kept after each arrangement.
    m_content->arranged = [this] {
        if (!m_following && !m_scrollAnimation) keepPlace();
    };
    rebuild();
}

void VelmorThreadView::takeAnchor(int value) {
    // The anchor: the first row whose bottom lies below the view's top, made or not.
    m_anchorKey.clear();
    const auto [at, top] = m_content->rowAt(value);
    if (at == VelmorThreadColumn::npos) return;
    m_anchorKey = m_content->keyOf(at);
    m_anchorOffset = top - value;
}

void VelmorThreadView::keepPlace() {
    QScrollBar* bar = verticalScrollBar();
    if (m_scrollAnimation) {
        // The eased scroll heads for the new end.
        m_scrollAnimation->setEndValue(bar->maximum());
        return;
    }
    m_programmatic = true;
    if (m_following) {
        bar->setValue(bar->maximum());
        m_catchUps = 0;
        m_catchUp->start();
    } else if (const std::size_t at = m_content->indexOf(m_anchorKey); at != VelmorThreadColumn::npos) {
        bar->setValue(m_content->placeOf(at).y() - m_anchorOffset);
    }
    m_programmatic = false;
    materialize();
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
    // A hand on the wheel takes over from the view's own scroll.
    if (m_scrollAnimation) m_scrollAnimation->stop();
    QScrollArea::wheelEvent(event);
    // A hand scroll up leaves the newest line at once, before the value settles.
    if ((event->angleDelta().y() > 0 || event->pixelDelta().y() > 0) && verticalScrollBar()->maximum() > 0)
        setFollowing(false);
}

void VelmorThreadView::setFollowing(bool following) {
    m_following = following;
    const bool shows = !following && !m_d.thread->days().empty();
    const bool showing = m_back->isVisibleTo(this) && m_back->property("leaving").toBool() == false;
    if (showing == shows) return;
    m_back->setAnswering(m_d.thread->running());
    placeBack();
    // Fades in and out; at once under reduce motion.
    const auto curve = VelmorChatMotion::backToNewest(reduce());
    if (shows) {
        m_back->setProperty("leaving", false);
        m_back->show();
        VelmorMotionEffect::play(m_back, {0, 1, 0}, {}, curve);
    } else {
        m_back->setProperty("leaving", true);
        QPointer<VelmorBackToNewest> back = m_back;
        VelmorMotionEffect::play(m_back, {}, {0, 1, 0}, curve, [back] {
            if (!back || !back->property("leaving").toBool()) return;
            back->hide();
            back->setGraphicsEffect(nullptr);
        });
    }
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

void VelmorThreadView::scrollToNewest(bool animated) {
    setFollowing(true);
    if (m_scrollAnimation) m_scrollAnimation->stop();
    QScrollBar* bar = verticalScrollBar();
    const auto curve = VelmorChatMotion::scroll(reduce());
    if (!animated || curve.ms <= 0 || bar->value() == bar->maximum()) return settleAtNewest();
    auto* a = new QVariantAnimation(this);
    a->setStartValue(bar->value());
    a->setEndValue(bar->maximum());
    a->setDuration(curve.ms);
    a->setEasingCurve(curve.easing);
    connect(a, &QVariantAnimation::valueChanged, this, [this, bar](const QVariant& v) {
        m_programmatic = true;
        bar->setValue(v.toInt());
        m_programmatic = false;
    });
    // Once there, the end is settled again: the content may have grown meanwhile.
    connect(a, &QVariantAnimation::finished, this, [this] {
        if (m_following) settleAtNewest();
    });
    m_scrollAnimation = a;
    a->start(QAbstractAnimation::DeleteWhenStopped);
}

void VelmorThreadView::settleAtNewest() {
    QScrollBar* bar = verticalScrollBar();
    m_programmatic = true;
    bar->setValue(bar->maximum());
    m_programmatic = false;
    m_catchUps = 0;
    m_catchUp->start();
}

QWidget* VelmorThreadView::row(const std::string& key) const {
    auto it = m_rows.find(key);
    return it == m_rows.end() ? nullptr : it->second.widget.data();
}

std::vector<std::string> VelmorThreadView::rowKeys() const {
    return m_order;
}

QWidget* VelmorThreadView::makeRow(const std::string& key, const std::function<QWidget*()>& make) {
    if (QWidget* w = row(key)) return w;
    QWidget* w = make();
    if (w) m_rows[key] = Row{.widget = w};
    return w;
}

void VelmorThreadView::materialize() {
    if (m_materializing || m_lazyRows == 0) return;
    m_materializing = true;
    int spare = m_idleBuild ? kIdleRows : 0;
    bool more = false;
    // Rows made above the reader move the view to keep their place, which can bring other rows
    // into view: made in a few passes. Only the rows in and near the view are looked at.
    for (int pass = 0; pass < 4; ++pass) {
        const int top = verticalScrollBar()->value();
        const int shown = viewport()->height();
        // Rows in view are made now; those within the margin a few at a time on later turns, so
        // that no scroll step pays for a screenful of rows.
        const int inTop = top - kInViewSlack, inBottom = top + shown + kInViewSlack;
        const int nearTop = top - kBuildMargin * shown, nearBottom = top + shown + kBuildMargin * shown;
        const int farTop = top - kDropMargin * shown, farBottom = top + shown + kDropMargin * shown;
        bool changed = false;
        more = false;
        // Far out of view: back to a place of the height it had.
        for (const std::size_t at : m_content->madeRows()) {
            const QRect g = m_content->placeOf(at);
            if (g.bottom() >= farTop && g.top() <= farBottom) continue;
            auto it = m_rows.find(m_content->keyOf(at));
            if (it == m_rows.end() || !it->second.make) continue;
            // Hidden since it went far from the view, it is under no click and holds no keys:
            // deleted where it stands, not styled again on its way out of the thread.
            QWidget* gone = m_content->unmake(at);
            if (gone && gone->isHidden())
                gone->deleteLater();
            else
                retireWidget(gone);
            it->second.made = false;
            changed = true;
        }
        const auto [first, last] =
            m_content->rowsIn(std::min(inTop, nearTop), std::max(inBottom, nearBottom));
        for (std::size_t at = first; at < last; ++at) {
            auto it = m_rows.find(m_content->keyOf(at));
            if (it == m_rows.end() || !it->second.make || it->second.made) continue;
            Row& r = it->second;
            const QRect g = m_content->placeOf(at);
            const bool inView = g.bottom() >= inTop && g.top() <= inBottom;
            const bool near = g.bottom() >= nearTop && g.top() <= nearBottom;
            if (!inView && !near) continue;
            // A row above a reader's view is made only as it comes into view, in the step
            // that keeps their place; made earlier, it would move the content under them.
            if (!inView && !m_following && g.bottom() < top) continue;
            if (!inView && spare-- <= 0) {
                more = true;
                continue;
            }
            r.widget = r.make();
            r.made = true;
            m_content->make(at, r.widget);
            changed = true;
        }
        if (!changed) break;
        // Only the rows made or let go are measured; the reader's place is kept as they settle.
        m_content->arrange();
        if (verticalScrollBar()->value() == top) break;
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
    for (const auto& [key, r] : m_rows) n += r.make && r.widget ? 1 : 0;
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
        if (!m_rows.count(key)) {
            m_rows[key] = Row{.make = bind(), .estimate = estimate};
            ++m_lazyRows;
        }
        keys.push_back(key);
    };
    using Phase = VelmorThread::Phase;
    using Older = VelmorThread::Older;

    // The row that asks for the day before: not before a day stands and not over an empty today
    // until the person has asked. Whether an older day exists only the records can tell, so the
    // link stays until a look has found none: captures and filings may predate any chat.
    const bool olderHidden =
        (t.phase() != Phase::Loaded && t.days().empty()) || (t.older() == Older::Idle && t.emptyToday());
    if (!olderHidden) {
        const std::string olderKey =
            "older:" + std::to_string(static_cast<int>(t.older())) + ":" + t.olderFailure();
        add(olderKey, [&]() -> QWidget* {
            auto* box = new QWidget;
            box->setObjectName(QStringLiteral("olderRow"));
            auto* l = new QHBoxLayout(box);
            l->setContentsMargins(0, 0, 0, 0);
            switch (t.older()) {
                case Older::Idle:
                    l->addWidget(new VelmorInkLink(
                        QStringLiteral("Show the day before"), [&t] { t.showOlder(); }, box));
                    break;
                case Older::Loading: {
                    l->setSpacing(6);
                    l->addWidget(new VelmorSmallSpinner(VelmorInk::faint(), box), 0, Qt::AlignVCenter);
                    l->addWidget(inkLabel(QStringLiteral("Looking for the day before…"), systemFont(11.5),
                                          VelmorInk::faint(), R::kPhrase, box),
                                 0, Qt::AlignVCenter);
                    break;
                }
                case Older::Failed: {
                    l->setSpacing(4);
                    l->addWidget(inkLabel(QString::fromStdString(t.olderFailure()), systemFont(11.5),
                                          VelmorInk::amber(), R::kPhrase, box),
                                 0, Qt::AlignVCenter);
                    l->addWidget(new VelmorInkLink(
                                     QStringLiteral("Try again"), [&t] { t.showOlder(); }, box),
                                 0, Qt::AlignVCenter);
                    break;
                }
                case Older::Nothing:
                    l->addWidget(inkLabel(QStringLiteral("Nothing older"), systemFont(11.5),
                                          VelmorInk::faint(), R::kQuiet, box));
                    break;
            }
            return centred(box, 4, m_content);
        });
    }

    const std::string today = VelmorDayKeys::dayKey(now);
    std::set<std::string> shownIDs;
    for (const auto& day : t.days())
        for (const auto& e : day.entries) shownIDs.insert(e.id);
    const VelmorNoteCard::Deps cardServices{m_d.openSettings, m_d.manualCard};
    std::set<std::string> drawnNotes;
    auto addNote = [&](const VelmorNote* n) {
        drawnNotes.insert(n->id);
        // A card is made again when it changes; its key carries its version.
        auto& [drawn, version] = m_notes[n->id];
        if (!(drawn == *n)) {
            drawn = *n;
            ++version;
        }
        lazy("note:" + n->id + ":" + std::to_string(version), kCardEstimate, [&, n] {
            return [this, note = *n, cardServices]() -> QWidget* {
                QWidget* card = VelmorNoteCard::make(note, *m_d.thread, cardServices, nullptr);
                if (!card) return nullptr;
                QWidget* row = padded(card, 8, nullptr);
                if (auto job = reminderJob(note))
                    return new VelmorUntilFired(*job, true, row, m_d.scheduler, m_d.seen, nullptr);
                return row;
            };
        });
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

    // The live turn: the person's message with its pictures, then the reply as it is written;
    // each plays its entrance once.
    const VelmorChatRow::Deps rowDeps{.actions = m_d.actions,
                                      .link = m_d.link,
                                      .root = m_d.root,
                                      .reduceMotion = m_d.reduceMotion,
                                      .sendAgain = [&t] { t.sendAgain(); }};
    auto addLiveUser = [&] {
        const auto user = t.liveUser();
        if (!user) return;
        // A message not sent is drawn again when it is marked, and when it can be sent again.
        const bool unsent = user->state == VelmorChatMessage::State::Failed;
        auto deps = rowDeps;
        deps.sendAgainHeld = !t.available();
        add("live-user:" + user->id + (unsent ? deps.sendAgainHeld ? ":unsent-held" : ":unsent" : ""), [&] {
            QWidget* row = VelmorChatRow::make(*user, false, deps, nullptr);
            QWidget* placedRow = padded(row, 12, m_content);
            VelmorArrival::play(row, user->id, true, reduce());
            return placedRow;
        });
    };
    auto addLiveReply = [&] {
        const auto& live = t.live();
        auto reply = t.liveReply();
        if (!live || !reply) return;
        add("live-reply", [&] {
            m_live = new VelmorLiveReplyView({.actions = m_d.actions,
                                              .link = m_d.link,
                                              .now = m_d.now,
                                              .root = m_d.root,
                                              .reduceMotion = m_d.reduceMotion},
                                             nullptr);
            QWidget* placedRow = padded(m_live, 10, m_content);
            VelmorArrival::play(m_live, reply->id, false, reduce());
            return placedRow;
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
        lazy("moment:" + line.id, kMomentEstimate,
             [&] { return [this, line]() -> QWidget* { return padded(momentRow(line), 8, nullptr); }; });
    };
    const auto& live = t.live();
    const bool liveUserShows = t.liveUser().has_value();
    const bool liveReplyShows = live && t.liveReply().has_value();
    auto dayView = [&](const VelmorThreadDay& day, bool isToday) {
        std::vector<VelmorTimelineLine> moments;
        if (m_d.timeline) moments = m_d.timeline->lines(day.id);
        VelmorDayItems::Input in;
        in.day = &day;
        in.today = isToday;
        in.todayKey = today;
        in.notes = &t.notes();
        in.turnNotes = &t.turnNotes();
        in.forgetting = &t.forgetting();
        in.loaded = &shownIDs;
        if (live) in.liveUserMsg = live->userMsg;
        in.liveUser = liveUserShows;
        in.liveReply = liveReplyShows;
        in.moments = &moments;
        const auto items = VelmorDayItems::items(in);
        const bool intro = t.introDay() == day.id;
        // An empty today has no title: only the sentence that invites a first message.
        const bool empty = isToday && items.empty() && day.old.empty() && !intro;
        if (!empty) {
            lazy("day:" + day.id, 36, [&] {
                return [id = day.id, now]() -> QWidget* {
                    auto* title = inkLabel(QString::fromStdString(VelmorDayKeys::dayTitle(id, now)),
                                           systemFont(11.5), VelmorInk::faint(), R::kQuiet, nullptr);
                    title->setObjectName(QStringLiteral("dayTitle"));
                    title->setFont(systemFont(11.5, QFont::DemiBold));
                    title->setAlignment(Qt::AlignHCenter);
                    title->setMaximumWidth(QWIDGETSIZE_MAX);
                    title->setContentsMargins(0, 0, 0, 4);
                    return centred(title, 10, nullptr);
                };
            });
        }
        if (intro) {
            add("intro:" + day.id, [&] {
                return padded(
                    inkLabel(QStringLiteral("Your conversations are now one, by day. The old ones are here "
                                            "under their dates."),
                             systemFont(11.5), VelmorInk::faint(), R::kQuiet, nullptr),
                    4, m_content);
            });
        }
        for (const auto& old : day.old) {
            lazy("old:" + old.id, 60 + 40 * static_cast<int>(old.messages.size()), [&] {
                return [this, old]() -> QWidget* {
                    auto* box = new QWidget;
                    auto* l = new QVBoxLayout(box);
                    l->setContentsMargins(0, 0, 0, 0);
                    l->setSpacing(10);
                    QLabel* title =
                        inkLabel(QStringLiteral("Earlier conversation: ") + QString::fromStdString(old.title),
                                 systemFont(11.5), VelmorInk::faint(), R::kQuiet, box);
                    title->setFont(systemFont(11.5, QFont::Medium));
                    l->addWidget(title);
                    const VelmorChatRow::Deps oldDeps{.actions = m_d.actions,
                                                      .link = m_d.link,
                                                      .root = m_d.root,
                                                      .reduceMotion = m_d.reduceMotion};
                    for (const auto& m : old.messages)
                        l->addWidget(VelmorChatRow::make(m, false, oldDeps, box));
                    return padded(box, 4, nullptr);
                };
            });
        }
        if (isToday && items.empty() && t.phase() == Phase::Loaded) {
            add("empty-today", [&] {
                // On one line where the thread is wide enough, wrapped and whole where it is not.
                QLabel* ask =
                    inkLabel(QStringLiteral("Ask about your day, your notes or your projects."),
                             systemFont(12.5), VelmorInk::faint(),
                             InkLabel{.wrap = true, .hugs = true, .maxWidth = R::kMaxWidth}, nullptr);
                ask->setAlignment(Qt::AlignHCenter);
                ask->setObjectName(QStringLiteral("emptyToday"));
                return centred(ask, 4, m_content);
            });
        }
        for (const auto& item : items) {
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

    // The body: why the conversation cannot be read, its days (oldest shown first), or the
    // placeholder while today is read.
    bool todayShown = false;
    if (t.phase() == Phase::Failed) {
        add("failed:" + t.phaseFailure(), [&] {
            auto* notice = new VelmorInkNotice(VelmorInk::amber(),
                                               QStringLiteral("The conversation could not be read: ") +
                                                   QString::fromStdString(t.phaseFailure()),
                                               QStringLiteral("Try again"), [&t] { t.reloadAll(); });
            notice->setObjectName(QStringLiteral("threadFailed"));
            notice->setMaximumWidth(R::kMaxWidth);
            return padded(notice, 12, m_content);
        });
    } else if (!t.days().empty()) {
        for (auto d = t.days().rbegin(); d != t.days().rend(); ++d) {
            const bool isToday = d->id == today;
            todayShown = todayShown || isToday;
            dayView(*d, isToday);
        }
    } else {
        add("loading", [&] { return padded(new LoadingShape(nullptr), 8, m_content); });
    }
    // A turn that runs before today's lines stand (while they are read, after a failed read, past
    // midnight) still shows, with today's loose cards.
    if (!todayShown &&
        (t.live() || std::any_of(t.notes().begin(), t.notes().end(), [](auto& n) { return !n.after; }))) {
        VelmorThreadDay empty;
        empty.id = today;
        VelmorDayItems::Input in;
        in.day = &empty;
        in.today = true;
        in.todayKey = today;
        in.notes = &t.notes();
        in.turnNotes = &t.turnNotes();
        in.forgetting = &t.forgetting();
        in.loaded = &shownIDs;
        if (live) in.liveUserMsg = live->userMsg;
        in.liveUser = liveUserShows;
        in.liveReply = liveReplyShows;
        for (const auto& item : VelmorDayItems::items(in)) {
            if (item.kind == VelmorDayItem::Kind::Note) addNote(item.note);
            if (item.kind == VelmorDayItem::Kind::LiveUser) addLiveUser();
            if (item.kind == VelmorDayItem::Kind::LiveReply) addLiveReply();
        }
    }
    // Only the notes drawn now are remembered: a long session dismisses and replaces many.
    std::erase_if(m_notes, [&](const auto& entry) { return !drawnNotes.count(entry.first); });
    placed(keys);
}

void VelmorThreadView::placed(const std::vector<std::string>& keys) {
    // Rows no longer shown go; the live reply is made again for the next turn.
    std::set<std::string> keep(keys.begin(), keys.end());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (keep.count(it->first)) {
            ++it;
            continue;
        }
        if (it->first == "live-reply") m_live = nullptr;
        if (it->second.make) --m_lazyRows;
        retireWidget(it->second.widget.data());
        it = m_rows.erase(it);
    }
    if (keys == m_order) return;
    std::vector<VelmorThreadColumn::Entry> rows;
    rows.reserve(keys.size());
    for (const auto& key : keys) {
        const Row& r = m_rows[key];
        rows.push_back({.key = key, .widget = r.widget.data(), .height = r.estimate});
    }
    m_order = keys;
    m_content->setRows(rows);
    // Once the rows are in place, those near the view are made.
    QTimer::singleShot(0, this, &VelmorThreadView::materialize);
}

QWidget* VelmorThreadView::momentRow(const VelmorTimelineLine& line) {
    auto* row = new QWidget;
    row->setMaximumWidth(R::kMaxWidth);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(8);
    const std::string words = VelmorTimeline::words(line);
    l->addWidget(inkLabel(QString::fromStdString(words), systemFont(13), VelmorInk::text(), R::kQuiet, row),
                 0, Qt::AlignBaseline);
    QLabel* time = inkLabel(QString::fromStdString(formatDate(line.at, "HH:mm", "en_US_POSIX")),
                            systemFont(11), VelmorInk::faint(), R::kQuiet, row);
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
