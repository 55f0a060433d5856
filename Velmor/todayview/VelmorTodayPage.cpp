/*
 * Lays out the Today page as one column: the home, the notices, and under them a body that
 * refresh() makes anew. Requests to redraw meet in queueRefresh(), which folds them into one timer
 * shot; a whole request or a new day leads to refresh(), anything else to the home's own update().
 * refresh() fills the body with today's words, else with the day's document, else with an empty
 * notice, and puts the needs last. flights(), done() and needsNow() return null when they have
 * nothing to show, and their caller must test for it.
 */
#include "Velmor/todayview/VelmorTodayPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/summary/VelmorDay.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorScheduledFailNotice.h"
#include "Velmor/todayview/VelmorTodayEmpty.h"
#include "Velmor/todayview/VelmorTodayHome.h"
#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/todayview/VelmorTodayQuiet.h"
#include "Velmor/todayview/VelmorTodayRunnerNotice.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorWordLinks.h"

namespace velmor {

namespace {

// The cast cuts the fraction to the clock's own tick, which a floating count of seconds does not
// convert to by itself.
VelmorToday::Time todayTimeOf(double seconds) {
    return VelmorToday::Time(
        std::chrono::duration_cast<VelmorToday::Time::duration>(std::chrono::duration<double>(seconds)));
}

// A block with a hairline rule along its top edge.
class Ruled : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
    }
};

// The clock may be left out of the services, and the system's then stands in. Both count seconds
// since 1970, so the results can be compared.
double pageNow(const VelmorTodayDeps& s) {
    return s.now ? s.now()
                 : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Empty text is blank too. Only spaces and tabs are looked through, so a line break counts as
// text.
bool blank(const std::string& s) {
    return s.find_first_not_of(" \t") == std::string::npos;
}

}  // namespace

// Words whose writing time can't be read are refused like those of another day, since nothing
// shows that they are today's. The caller keeps the stored words as well, to tell "from another
// day" apart from "none at all".
std::optional<VelmorTodayWords> VelmorTodayPage::wordsOfToday(const std::optional<VelmorTodayWords>& words,
                                                              double now) {
    if (!words) return std::nullopt;
    const auto day = VelmorDay::read(words->writtenAt);
    if (!day || VelmorDay::between(*day, todayTimeOf(now)) != 0) return std::nullopt;
    return words;
}

// An unknown state gets the amber dot of "open" with another size. The size also picks the font in
// story(): 9 is whole and is used as it stands, while 12.5 leads to the application's own size.
VelmorTodayPage::Mark VelmorTodayPage::mark(const std::string& state) {
    if (state == "done") return {QString::fromUtf8("\u2713"), "#34D399", 12.5};
    if (state == "next") return {QString::fromUtf8("\u2192"), "#60A5FA", 12.5};
    if (state == "open") return {QString::fromUtf8("\u25CF"), "#F5A524", 9};
    return {QString::fromUtf8("\u25CF"), "#F5A524", 12.5};
}

VelmorTodayPage::VelmorTodayPage(VelmorTodayDeps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-today");
    m_column = sheetPageColumn(this);
    m_home = new VelmorTodayHome(m_s, m_column->parentWidget());
    // Places are counted from the top: home 0, gap 1, runner notice 2, and the notice of failed
    // jobs 3 when there is a scheduler. refresh() puts the body near the end, so these numbers
    // hold.
    m_column->insertWidget(0, m_home);
    m_column->insertSpacing(1, 22);
    m_notice = new VelmorTodayRunnerNotice(m_s, m_column->parentWidget());
    m_column->insertWidget(2, m_notice);
    if (m_s.scheduler) {
        m_column->insertWidget(
            3, new VelmorScheduledFailNotice(*m_s.scheduler, m_s.sheet, m_s.now, m_column->parentWidget()));
    }
    // Called directly and not queued, so the page has its content before it is first shown.
    refresh();
}

void VelmorTodayPage::refreshSoon() {
    // Saved records come one per event-loop turn under load; a page nobody sees is built again
    // when it shows (appear), not once for each of them.
    if (!isVisible()) return;
    queueRefresh(true);
}

// For changes that touch the home alone. A hidden page may ignore them because appear() asks for a
// whole redraw.
void VelmorTodayPage::updateSoon() {
    if (!isVisible()) return;
    queueRefresh(false);
}

void VelmorTodayPage::queueRefresh(bool whole) {
    // A whole request is remembered until the shot runs: an update followed by a refresh in the
    // same turn gives one whole redraw, in whichever order they came.
    m_whole = m_whole || whole;
    if (m_queued) return;
    m_queued = true;
    // With this as its context, the shot is dropped if the page is destroyed before it runs.
    QTimer::singleShot(0, this, [this] {
        // Cleared before drawing, so a request made during the redraw gets a shot of its own and
        // is not lost. m_whole is cleared for the same reason, and it is read first in the test
        // below so that a new day can't leave it set.
        m_queued = false;
        const double now = pageNow(m_s);
        // Past midnight the story and the notices are yesterday's too, not the home's parts alone.
        if (std::exchange(m_whole, false) || !VelmorTodayHomeData::sameDay(m_builtAt, now))
            refresh();
        else
            m_home->update(visibleNeeds(now));
    });
}

// Counts as refresh() does, so the home gets the same number from a light update as from a whole
// redraw. Without a store or its summary the count is 0.
int VelmorTodayPage::visibleNeeds(double now) const {
    if (!m_s.store || !m_s.store->forYou()) return 0;
    return static_cast<int>(m_s.store->visibleNeeds(todayTimeOf(now)).size());
}

void VelmorTodayPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    appear();
}

// The log is loaded before the redraw runs, so the first picture already has its records. Further
// requests in this turn join the same shot.
void VelmorTodayPage::appear() {
    if (m_s.today) m_s.today->appear();
    if (m_s.home) m_s.home->load();
    queueRefresh(true);
}

void VelmorTodayPage::refresh() {
    const double now = pageNow(m_s);
    // Taken from the same moment as the rest of this pass; queueRefresh() compares it with a later
    // now to notice midnight.
    m_builtAt = now;
    const std::optional<VelmorTodayWords> stored = m_s.store ? m_s.store->todayWords() : std::nullopt;
    const std::optional<VelmorTodayWords> words = wordsOfToday(stored, now);
    std::vector<VelmorForYou::Need> needs;
    int waiting = 0;
    if (m_s.store && m_s.store->forYou()) {
        needs = m_s.store->visibleNeeds(todayTimeOf(now));
        // Two needs and one ring decision make 3 waiting. The home is given the needs alone, while
        // story() looks at the sum to decide on its "Right now" line.
        waiting = static_cast<int>(needs.size() + m_s.store->forYou()->ringDecisions().size());
    }
    m_home->refresh(static_cast<int>(needs.size()));
    m_notice->refresh();

    retireWidget(m_body);
    // The builders below use m_body as the parent of their widgets, so it must be the new body
    // before the first of them is called.
    m_body = new QWidget(m_column->parentWidget());
    m_body->setObjectName("todayBody");
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // Points into the model's own value and is used only within this call; it must not be kept.
    const VelmorTodayModel::Page* day = m_s.today && m_s.today->day() ? &*m_s.today->day() : nullptr;
    if (words) {
        body->addWidget(story(*words, waiting));
        body->addSpacing(24);
        if (QWidget* f = flights(*words)) body->addWidget(f);
        if (QWidget* d = done(*words)) body->addWidget(d);
    } else if (!stored && day) {
        // The document stands in only when no words are stored at all. Stored words of another day
        // lead to the notice below, even if there is a document.
        VelmorDocumentView::Options options;
        options.selectable = true;
        auto* doc = new VelmorDocumentView(day->doc, options, m_body);
        doc->setObjectName("dayPage");
        doc->setMaximumWidth(760);
        VelmorSheetModel* sheet = m_s.sheet;
        connect(doc, &VelmorDocumentView::linkActivated, this, [sheet](const QString& link) {
            VelmorTodayPieces::follow(sheet, VelmorTodayTarget::day(), link);
        });
        body->addWidget(doc);
        body->addSpacing(24);
    } else {
        const std::string text = stored ? "Today's page is from an earlier day."
                                        : "Velmor writes this page after its first run of the day.";
        body->addWidget(new VelmorTodayEmpty(m_s, text, "Write it", VelmorTodayTarget::day(), m_body));
        body->addSpacing(24);
    }
    if (QWidget* n = needsNow(needs)) body->addWidget(n);
    // Goes in ahead of the column's last item, which so remains last through each rebuild.
    m_column->insertWidget(m_column->count() - 1, m_body);
}

// Gives a widget even when there are no links, so callers can add the result to a row without a
// test.
QWidget* VelmorTodayPage::links(const std::optional<std::vector<VelmorTodayWords::Link>>& links,
                                QWidget* parent) {
    std::vector<VelmorWordLinks::Link> shown;
    if (links) {
        for (const auto& l : *links)
            shown.push_back({QString::fromStdString(l.label), QString::fromStdString(l.path)});
    }
    return new VelmorWordLinks(std::move(shown), m_s.homeFolder, m_s.openWordLink, parent);
}

// Builds the ruled box with the "Right now" line and the bullets. The box is returned even if both
// are left out, which is why refresh() adds it untested.
QWidget* VelmorTodayPage::story(const VelmorTodayWords& words, int waiting) {
    auto* box = new Ruled(m_body);
    box->setObjectName("story");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(14);
    // Shown only while nothing waits for the user; a single need or ring decision hides it.
    if (words.rightNow && !blank(*words.rightNow) && waiting == 0) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(inkLabel("Right now", systemFont(11, QFont::DemiBold), QColor("#60A5FA"), false, box),
                       0, Qt::AlignBaseline);
        auto* now = inkLabel(QString::fromStdString(*words.rightNow), systemFont(14, QFont::Medium),
                             QColor("#F4EFE6"), InkLabel{.wrap = true, .yields = true}, box);
        now->setObjectName("rightNow");
        row->addWidget(now, 1, Qt::AlignBaseline);
        column->addLayout(row);
    }
    const auto kept =
        VelmorTodayQuiet::bullets(words.bullets.value_or(std::vector<VelmorTodayWords::Bullet>{}));
    if (!kept.empty()) {
        auto* list = new QVBoxLayout();
        list->setSpacing(7);
        // The cap counts the bullets that VelmorTodayQuiet gave back, not those in the stored
        // words.
        for (std::size_t i = 0; i < kept.size() && i < static_cast<std::size_t>(kBullets); ++i) {
            const auto& b = kept[i];
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            const Mark m = mark(b.state);
            // A fractional size was never read from the style sheet the mark once had: those drew
            // at the application's own size, and still do.
            const QFont markFont =
                m.size == std::floor(m.size) ? systemFont(m.size, QFont::Bold) : appFont(QFont::Bold);
            auto* markLabel =
                inkLabel(m.text, markFont, QColor(m.color), InkLabel{.name = "bulletMark"}, box);
            // One width for the different marks, so the bullet texts begin at the same place.
            markLabel->setFixedWidth(14);
            markLabel->setAlignment(Qt::AlignHCenter);
            row->addWidget(markLabel, 0, Qt::AlignBaseline);
            auto* text = inkLabel(QString::fromStdString(b.text), systemFont(13), QColor("#ECE6DC"),
                                  InkLabel{.wrap = true, .yields = true}, box);
            text->setObjectName("bullet");
            // The text takes the spare width and wraps, while the links beside it keep their own.
            row->addWidget(text, 1, Qt::AlignBaseline);
            row->addWidget(links(b.links, box), 0, Qt::AlignBaseline);
            list->addLayout(row);
        }
        column->addLayout(list);
    }
    return box;
}

QWidget* VelmorTodayPage::flights(const VelmorTodayWords& words) {
    // Missing and empty are treated alike, so the "In flight" heading does not appear with nothing
    // under it.
    if (!words.inFlight || words.inFlight->empty()) return nullptr;
    auto* group = new QWidget(m_body);
    group->setObjectName("inFlight");
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 22);
    column->setSpacing(6);
    column->addWidget(VelmorTodayPieces::section("In flight", std::nullopt, group));
    for (std::size_t i = 0; i < words.inFlight->size() && i < static_cast<std::size_t>(kFlights); ++i) {
        const auto& f = (*words.inFlight)[i];
        auto* entry = new Ruled(group);
        entry->setObjectName("flight");
        auto* lines = new QVBoxLayout(entry);
        lines->setContentsMargins(12, 9, 12, 9);
        lines->setSpacing(4);
        auto* top = new QHBoxLayout();
        top->setSpacing(8);
        top->addWidget(inkLabel(QString::fromStdString(f.name), systemFont(13, QFont::DemiBold),
                                QColor("#ECE6DC"), false, entry),
                       0, Qt::AlignBaseline);
        top->addStretch(1);
        top->addSpacing(4);
        top->addWidget(links(f.links, entry), 0, Qt::AlignBaseline);
        lines->addLayout(top);
        if (f.where)
            lines->addWidget(inkLabel(QString::fromStdString(*f.where), appFont(), QColor("#B8B2A7"),
                                      InkLabel{.wrap = true, .yields = true}, entry));
        // The person is named only along with a next step, as in "Next: send the draft · you".
        // Without a next step, whose is not shown.
        if (f.next) {
            std::string next = "Next: " + *f.next;
            if (f.whose) next += " \u00B7 " + *f.whose;
            auto* n = inkLabel(QString::fromStdString(next), systemFont(12), QColor("#A39D92"),
                               InkLabel{.wrap = true, .yields = true}, entry);
            n->setObjectName("flightNext");
            lines->addWidget(n);
        }
        column->addWidget(entry);
    }
    return group;
}

QWidget* VelmorTodayPage::done(const VelmorTodayWords& words) {
    const auto kept = VelmorTodayQuiet::done(words.doneToday.value_or(std::vector<VelmorTodayWords::Done>{}),
                                             words.bullets.value_or(std::vector<VelmorTodayWords::Bullet>{}));
    if (kept.empty()) return nullptr;
    auto* group = new QWidget(m_body);
    group->setObjectName("doneToday");
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 22);
    column->setSpacing(5);
    column->addWidget(VelmorTodayPieces::section("Done today", std::nullopt, group));
    // Unlike the bullets, flights and needs, these rows have no cap: what was kept is shown in
    // full.
    for (const auto& d : kept) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        auto* tick = inkLabel(QString::fromUtf8("\u2713"), systemFont(12, QFont::Bold), QColor("#34D399"),
                              InkLabel{}, group);
        tick->setFixedWidth(14);
        tick->setAlignment(Qt::AlignHCenter);
        row->addWidget(tick, 0, Qt::AlignBaseline);
        auto* text = inkLabel(QString::fromStdString(d.text), appFont(), QColor("#D6D0C5"),
                              InkLabel{.wrap = true, .yields = true}, group);
        text->setObjectName("doneLine");
        row->addWidget(text, 1, Qt::AlignBaseline);
        row->addWidget(links(d.links, group), 0, Qt::AlignBaseline);
        column->addLayout(row);
    }
    return group;
}

// Builds rows for the first kNeeds entries in the order the store gave them, and a link to the
// Needs page when there are more.
QWidget* VelmorTodayPage::needsNow(const std::vector<VelmorForYou::Need>& needs) {
    if (needs.empty()) return nullptr;
    auto* group = new QWidget(m_body);
    group->setObjectName("needsNow");
    auto* column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 22);
    column->setSpacing(6);
    VelmorSheetModel* sheet = m_s.sheet;
    for (std::size_t i = 0; i < needs.size() && i < static_cast<std::size_t>(kNeeds); ++i) {
        const auto& need = needs[i];
        auto* row = new Ruled(group);
        row->setObjectName("needRow");
        auto* r = new QHBoxLayout(row);
        r->setContentsMargins(12, 8, 12, 8);
        r->setSpacing(8);
        // A need without a headline is shown by its key, so its row is not left without text.
        const std::string headline = need.forYou && need.forYou->headline ? *need.forYou->headline : need.key;
        auto* text = inkLabel(QString::fromStdString(headline), appFont(), QColor("#ECE6DC"),
                              InkLabel{.wrap = true, .yields = true}, row);
        text->setObjectName("needHeadline");
        r->addWidget(text, 1);
        if (need.project) {
            r->addWidget(inkLabel(QString::fromStdString(*need.project), systemFont(11), VelmorInk::faint(),
                                  false, row),
                         0, Qt::AlignVCenter);
        }
        // The handler holds the sheet's pointer and not the page, and tests it at the click, since
        // the services may come without a sheet.
        r->addWidget(new VelmorInkLink(
                         "Open",
                         [sheet] {
                             if (sheet) sheet->show(VelmorPage::Needs);
                         },
                         row),
                     0, Qt::AlignVCenter);
        if (m_s.notNow) {
            // The function and the key are copied into the handler: need refers into the list held
            // by refresh(), which is gone by the time of a click.
            auto* later = new VelmorInkLink(
                "Not now", [notNow = m_s.notNow, key = need.key] { notNow(key); }, row);
            later->setObjectName("notNow");
            r->addWidget(later, 0, Qt::AlignVCenter);
        }
        column->addWidget(row);
    }
    if (needs.size() > static_cast<std::size_t>(kNeeds)) {
        auto* all = new VelmorInkLink(
            QString("All %1").arg(needs.size()),
            [sheet] {
                if (sheet) sheet->show(VelmorPage::Needs);
            },
            group);
        all->setObjectName("allNeeds");
        column->addWidget(all, 0, Qt::AlignLeft);
    }
    return group;
}

}  // namespace velmor
