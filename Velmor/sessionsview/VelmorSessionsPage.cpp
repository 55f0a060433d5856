/*
 * Lays out the session list with the chosen one's detail beside it, and makes that body anew on
 * each change instead of patching rows. Board signals, the timer, page visits, the installer and
 * clicks all end in rebuild(), which reads the board once, turns it into a SessionsPageModel and
 * builds the widgets from that. What has to outlive a body is held in the page: the chosen id, the
 * toggles and, while its session stays selected, the detail widget. Board changes are merged or
 * put off by boardChanged(), while the page's own actions rebuild at once.
 */
#include "Velmor/sessionsview/VelmorSessionsPage.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/board/VelmorSessionPhase.h"
#include "Velmor/hookinstall/HookInstaller.h"
#include "Velmor/hookinstallview/HookInstallerView.h"
#include "Velmor/sessions/SessionDetailTexts.h"
#include "Velmor/sessions/SessionsPageModel.h"
#include "Velmor/sessionsview/VelmorSessionDetail.h"
#include "Velmor/sessionsview/VelmorSessionDrop.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRaised.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

constexpr int kRefreshMs = 30000;

QPushButton* textButton(const std::string& title, QWidget* parent) {
    auto* b = new QPushButton(QString::fromStdString(title), parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(
        QString("QPushButton { color:%1; border:none; background:transparent; text-align:left; padding:0; }")
            .arg(VelmorInk::css(VelmorInk::dim())));
    return b;
}

// The turn's phases as thin capsules, one per phase.
class PhaseBar : public QWidget {
public:
    // The phases are worked out once here, so a bar does not follow its session; the next rebuild
    // makes a new one.
    PhaseBar(const BoardSession& s, QWidget* parent)
        : QWidget(parent),
          m_phases(VelmorSessionPhase::phases(s.activity.steps, s.status, s.activity.seenKinds)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName("phaseBar");
        setFixedHeight(3);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_phases.empty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const double gap = 3;
        const double n = static_cast<double>(m_phases.size());
        // The gaps come off first, then the phases share the rest: 5 phases at width 200 give (200
        // - 12) / 5 = 37.6 each, starting at 0, 40.6, 81.2 and so on, and the last ends at 200.
        const double w = (width() - gap * (n - 1)) / n;
        double x = 0;
        for (const VelmorSessionPhase& phase : m_phases) {
            QColor c;
            switch (phase.mark) {
                case VelmorSessionPhase::Mark::Done:
                    c = VelmorInk::green();
                    c.setAlphaF(0.7);
                    break;
                case VelmorSessionPhase::Mark::Underway:
                    c = VelmorInk::working();
                    break;
                case VelmorSessionPhase::Mark::Waiting:
                    c = QColor(255, 255, 255, 31);
                    break;
                case VelmorSessionPhase::Mark::Failed:
                    c = VelmorInk::red();
                    break;
                case VelmorSessionPhase::Mark::Needs:
                    c = VelmorInk::amber();
                    break;
            }
            p.setBrush(c);
            p.drawRoundedRect(QRectF(x, 0, w, height()), 1.5, 1.5);
            x += w + gap;
        }
    }

private:
    std::vector<VelmorSessionPhase> m_phases;
};

// One entry of the list: its state drop, name, age, result line and phase bar; the chosen one
// raised.
class SessionRow : public QPushButton {
public:
    SessionRow(const BoardSession& s, int alike, bool chosen, BoardTime now, QWidget* parent)
        : QPushButton(parent) {
        setObjectName(QString::fromStdString("session:" + s.id));
        // The button's own text is painted transparent by the style sheet below; the labels laid
        // on it show the name, the age and the result.
        setText(QString::fromStdString(s.displayName()));
        setAccessibleName(QString::fromStdString(
            s.displayName() + ", " + s.stateWord() + ", " + s.resultLine() +
            (s.decidesForItself() ? std::string(", ") + BoardSession::kDecidesForItself : std::string())));
        setToolTip("Click to see it here. Double click to go to it.");
        setCursor(Qt::PointingHandCursor);
        setFixedWidth(236);
        setAttribute(Qt::WA_StyledBackground);
        setStyleSheet(QString("QPushButton { border-radius:12px; text-align:left; color:transparent; %1 }"
                              " QPushButton:hover { background:%2; }")
                          .arg(chosen ? QString("background:%1; border:1px solid %2;")
                                            .arg(VelmorInk::css(VelmorRaised::lifted()),
                                                 VelmorInk::css(VelmorRaised::edge()))
                                      : QString("background:transparent; border:none;"),
                               VelmorInk::css(chosen ? VelmorRaised::lifted() : VelmorInk::hover())));
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(10, 9, 10, 9);
        line->setSpacing(10);
        auto* drop = new VelmorSessionDrop(s, 24, false, this);
        auto* dropBox = new QVBoxLayout();
        dropBox->setContentsMargins(0, 1, 0, 0);
        dropBox->addWidget(drop);
        dropBox->addStretch(1);
        line->addLayout(dropBox);
        auto* column = new QVBoxLayout();
        column->setSpacing(2);
        line->addLayout(column, 1);
        auto* top = new QHBoxLayout();
        top->setSpacing(8);
        // The name gives way to the age: it ends in "…", never under the age or mid-letter.
        const InkLabel cut{.elide = Qt::ElideRight, .narrows = true};
        top->addWidget(inkLabel(QString::fromStdString(s.displayName()), appFont(QFont::DemiBold),
                                VelmorInk::title(), cut, this),
                       1);
        auto* age =
            inkLabel(QString::fromStdString(SessionDetailTexts::ago(s.lastWork.value_or(s.updated), now)),
                     appFont(), VelmorInk::faint(), false, this);
        age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        top->addWidget(age);
        column->addLayout(top);
        column->addWidget(inkLabel(QString::fromStdString(s.resultLine()), appFont(),
                                   s.status == SessionStatus::Failed ? VelmorInk::red() : VelmorInk::soft(),
                                   cut, this));
        if (s.decidesForItself())
            column->addWidget(inkLabel(BoardSession::kDecidesForItself, appFont(), VelmorInk::faint(),
                                       InkLabel{.name = "autoModeLine"}, this));
        if (alike > 0) {
            column->addWidget(
                inkLabel(QString::fromStdString("and " + std::to_string(alike) + " more like it, idle"),
                         appFont(), VelmorInk::faint(), false, this));
        }
        column->addSpacing(5);
        column->addWidget(new PhaseBar(s, this));
        // The row itself should get clicks and hover, not its labels. This has to follow the last
        // inkLabel() call, as findChildren() finds just the labels that exist by now.
        for (QLabel* l : findChildren<QLabel*>()) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // A QPushButton takes its size hint from its own text, not from a layout set on it, so
        // without this the height of the labels and the phase bar would not count.
        setMinimumHeight(line->sizeHint().height());
    }
    std::function<void()> onDouble;

protected:
    // QWidget's own handler would treat the second press as a new press, and its release would
    // emit clicked again; leaving it out keeps a double click to one choice and one onDouble.
    void mouseDoubleClickEvent(QMouseEvent*) override {
        if (onDouble) onDouble();
    }
};

}  // namespace

VelmorSessionsPage::VelmorSessionsPage(Deps services, std::optional<std::string> initial, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_chosen(std::move(initial)) {
    setObjectName("page-sessions");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        "QScrollArea { background:transparent; } QScrollArea > QWidget > QWidget { background:transparent; "
        "}");
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    m_column = new QVBoxLayout(content);
    m_column->setContentsMargins(22, 20, 22, 20);
    m_column->setSpacing(14);

    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(inkLabel("Sessions", systemFont(20, QFont::Bold), VelmorInk::title(), false, content), 0,
                    Qt::AlignBaseline);
    m_subtitle =
        inkLabel(QString(), systemFont(12), VelmorInk::soft(), InkLabel{.name = "sessionsSubtitle"}, content);
    head->addWidget(m_subtitle, 0, Qt::AlignBaseline);
    head->addStretch(1);
    m_hookButton = textButton("Hook\u2026", content);
    m_hookButton->setObjectName("hookButton");
    connect(m_hookButton, &QPushButton::clicked, this, [this] {
        // "Done" also takes away what the installer last said ("Installed. …"), which otherwise
        // kept the panel open for the rest of the run.
        if (installerSays()) {
            m_showInstall = false;
            m_s.installer->clearNotes();
        } else {
            m_showInstall = !m_showInstall;
            if (!m_showInstall && m_s.installer) m_s.installer->clearNotes();
        }
        rebuild();
    });
    head->addWidget(m_hookButton);
    m_column->addLayout(head);
    if (m_s.installer) {
        m_installer = new HookInstallerView(*m_s.installer, content);
        m_column->addWidget(m_installer);
        connect(m_s.installer, &HookInstaller::changed, this, &VelmorSessionsPage::rebuild);
    }
    m_body = new QWidget(content);
    m_column->addWidget(m_body);
    m_column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    if (m_s.board) {
        connect(m_s.board, &VelmorBoard::sessionsChanged, this, &VelmorSessionsPage::boardChanged);
        connect(m_s.board, &VelmorBoard::heardChanged, this, &VelmorSessionsPage::boardChanged);
    }
    // While the page is in front: a refresh when it comes in front, then every 30 s.
    m_tick.setInterval(kRefreshMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        if (seen()) refresh();
    });
    if (m_s.visits) {
        connect(m_s.visits, &VelmorPageVisits::visitsChanged, this, [this] {
            if (seen()) {
                // If visitsChanged comes again while the page stays in front, the running timer
                // tells so: just the change to the front refreshes, and the 30 s count from there.
                if (!m_tick.isActive()) {
                    refresh();
                    m_tick.start();
                }
            } else {
                m_tick.stop();
            }
        });
    }
    rebuild();
    // Without a VelmorPageVisits seen() is always true, so the timer starts here and runs for the
    // page's life.
    if (seen()) {
        refresh();
        m_tick.start();
    }
}

void VelmorSessionsPage::boardChanged() {
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    // Three signals in one turn of the event loop queue one call: the first sets the flag, the
    // other two return here.
    if (m_rebuildPending) return;
    m_rebuildPending = true;
    // Queued, so it runs after the code that sent the signal has finished; with the page as
    // context, Qt drops the call if the page is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the rebuild, so a change signalled during it queues another one
            // instead of being lost.
            m_rebuildPending = false;
            rebuild();
        },
        Qt::QueuedConnection);
}

void VelmorSessionsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_stale) rebuild();
}

bool VelmorSessionsPage::seen() const {
    return !m_s.visits || m_s.visits->seen(VelmorPage::Sessions);
}

// Rebuilds even if the board has not changed, since the ages are worked out against the clock and
// would otherwise stand still.
void VelmorSessionsPage::refresh() {
    if (m_s.refreshAgents) m_s.refreshAgents();
    rebuild();
}

bool VelmorSessionsPage::installerSays() const {
    return m_s.installer && (m_s.installer->message() || m_s.installer->failure());
}

// Runs in a fixed order: header texts, installer, rescue of the detail, swap of the body, then the
// rows or the empty line. It ends with m_detail either inside the new body or null.
void VelmorSessionsPage::rebuild() {
    m_stale = false;
    const BoardTime now = m_s.clock ? m_s.clock() : std::chrono::system_clock::now();
    const std::vector<BoardSession> ordered = m_s.board ? m_s.board->ordered() : std::vector<BoardSession>{};
    const SessionsPageModel model = SessionsPageModel::of(ordered, m_showEnded);
    // Ended sessions shown on request are listed, not open.
    const auto open = std::count_if(model.rows.begin(), model.rows.end(),
                                    [](const SessionsPageModel::Row& r) { return !r.session.ended; });
    m_subtitle->setText(QString::fromStdString(SessionsPageModel::subtitle(static_cast<int>(open))));
    m_hookButton->setText(m_showInstall || installerSays() ? "Done" : "Hook\u2026");
    const bool heard = m_s.board && m_s.board->heard();
    if (m_installer) {
        // With no request, plan or note the installer still opens when there is nothing to show
        // yet: no session, nothing heard, and the hooks not known to be installed.
        const bool firstStart = ordered.empty() && m_s.installer->installed() != true && !heard;
        m_installer->setVisible(m_showInstall || m_s.installer->plan() || m_s.installer->message() ||
                                m_s.installer->failure() || firstStart);
    }

    // The body is made again; the detail survives when the same session stays chosen.
    const SessionsPageModel::Row* selected = model.selected(m_chosen);
    VelmorSessionDetail* keep =
        selected && m_detail && m_detail->session().id == selected->session.id ? m_detail : nullptr;
    // Taken out before the old body is retired, or it would be deleted with it. From here it has
    // no parent, so each way out must either give it one or retire it.
    if (keep) keep->setParent(nullptr);
    // Later, not now: a button of the old body may be the one whose click got us here.
    retireWidget(m_body);
    // The old detail either lives on in keep or goes with the old body, so the member must not
    // point at it on the early return.
    m_detail = nullptr;
    m_body = new QWidget(m_column->parentWidget());
    m_column->insertWidget(m_column->count() - 1, m_body);
    auto* bodyColumn = new QVBoxLayout(m_body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(4);

    // Runs before rebuild() returns, so it may hold the locals by reference; the button's handler
    // outlives them and holds just the page.
    auto footer = [&](QVBoxLayout* into) {
        if (const std::string line = model.untouchedLine(); !line.empty()) {
            auto* l = inkLabel(QString::fromStdString(line), appFont(), VelmorInk::dim(), false, m_body);
            l->setContentsMargins(10, 10, 0, 0);
            into->addWidget(l);
        }
        if (const std::string title = model.endedButton(m_showEnded); !title.empty()) {
            auto* b = textButton(title, m_body);
            b->setObjectName("endedButton");
            b->setContentsMargins(10, 10, 0, 0);
            connect(b, &QPushButton::clicked, this, [this] {
                m_showEnded = !m_showEnded;
                rebuild();
            });
            into->addWidget(b);
        }
    };

    if (model.rows.empty()) {
        auto* empty = inkLabel(QString::fromStdString(SessionsPageModel::emptyLine(!ordered.empty(), heard)),
                               systemFont(12), VelmorInk::soft(), InkLabel{.name = "sessionsEmpty"}, m_body);
        bodyColumn->addWidget(empty);
        // The footer is needed here too: when the sessions left have ended, the list is empty and
        // its button is the way to bring them in.
        footer(bodyColumn);
        m_body->show();
        retireWidget(keep);
        return;
    }
    auto* line = new QHBoxLayout();
    line->setSpacing(18);
    auto* list = new QVBoxLayout();
    list->setSpacing(4);
    for (const SessionsPageModel::Row& row : model.rows) {
        // Comparing addresses works because the loop runs over references into the same vector
        // that selected points into; with copies no row would be marked chosen.
        auto* r = new SessionRow(row.session, row.alike, &row == selected, now, m_body);
        // Copied, as the model the row lies in is gone when the click comes.
        const std::string id = row.session.id;
        connect(r, &QPushButton::clicked, this, [this, id] {
            m_chosen = id;
            rebuild();
        });
        const BoardSession session = row.session;
        r->onDouble = [this, session] {
            if (m_s.go) m_s.go(session);
        };
        list->addWidget(r);
    }
    footer(list);
    list->addStretch(1);
    line->addLayout(list);
    // New or kept, the detail has no parent here and takes the same path: into the new body, then
    // given the session anew, so a kept one shows current data too.
    m_detail = keep ? keep : new VelmorSessionDetail(m_s.go);
    m_detail->setParent(m_body);
    // Needs selected() to give a row whenever there are rows, also with nothing chosen or a chosen
    // id that is no longer listed.
    m_detail->setSession(selected->session, now);
    line->addWidget(m_detail, 1, Qt::AlignTop);
    bodyColumn->addLayout(line);
    m_body->show();
}

}  // namespace velmor
