/*
 * Holds the rail, the card with its bars and the page area together, and slides pages in and out
 * of that area. The model's shownChanged signal leads to the method of that name, which sets rail,
 * bars and layout and then changes pages. Plain pages live in m_pages and are reused while m_kept
 * wants them; a document or task gets a fresh widget in m_transient each time. A slide is a child
 * animation named "slide", and a page on its way out also ignores the mouse; syncKept and
 * placePages read both signs.
 */
#include "Velmor/sheetview/VelmorSheetView.h"

#include "Velmor/characterview/VelmorDropView.h"

#include <QAnimationGroup>
#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheetview/VelmorDemoBar.h"
#include "Velmor/sheetview/VelmorDocBar.h"
#include "Velmor/sheetview/VelmorDocPage.h"
#include "Velmor/sheetview/VelmorRail.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorPanel.h"

namespace velmor {

namespace {

// Pixels a page travels sideways: with direction 1 it enters from 24 to the right of its place and
// leaves to 24 at the left, with -1 the other way round.
constexpr int kShift = 24;

// Stops the page's running slide, in or out, leaving it where it stands.
void stopSlides(QWidget* page) {
    for (auto* running :
         page->findChildren<QAbstractAnimation*>(QStringLiteral("slide"), Qt::FindDirectChildrenOnly)) {
        // Stopped short of its end an animation emits no finished, so the handler that would hide
        // or delete the page does not run.
        running->stop();
        // Renamed so it no longer counts as sliding, and so a slide in still waiting for its
        // delayed start never starts: started late it would stop the slide that replaced it.
        running->setObjectName(QStringLiteral("stopped"));
        running->deleteLater();
    }
}

bool sliding(QWidget* page) {
    return page->findChild<QAbstractAnimation*>(QStringLiteral("slide"), Qt::FindDirectChildrenOnly) !=
           nullptr;
}

// The page's opacity effect, made when missing; dropped again once a slide ends, so a resting
// page draws directly.
QGraphicsOpacityEffect* fader(QWidget* page) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(page->graphicsEffect())) return effect;
    auto* effect = new QGraphicsOpacityEffect(page);
    effect->setOpacity(1);
    page->setGraphicsEffect(effect);
    return effect;
}

// Pages that take the whole width, without the rail. An empty page is not one of them.
bool wideOnly(std::optional<VelmorPage> page) {
    return page == VelmorPage::Chat || page == VelmorPage::Setup;
}

}  // namespace

VelmorSheetView::VelmorSheetView(Deps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_model(*m_s.model) {
    setObjectName("sheetView");
    // The island gives the view its size: 860 x 568 where the screen has room, less on a small one.
    resize(kWidth, kHeight);
    setAttribute(Qt::WA_TranslucentBackground);

    // The card is the application's panel, its content a clear column that fills it.
    auto* card = new VelmorPanel(nullptr, this);
    m_card = card;
    m_card->setObjectName("sheetCard");
    auto* held = new QWidget(m_card);
    held->setObjectName("sheetColumn");
    held->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(held);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_demoBar = new VelmorDemoBar(m_s.backToSetup, m_card);
    m_docBar = new VelmorDocBar(m_model, m_s.collapse, m_card);
    m_rule = new QWidget(m_card);
    m_rule->setFixedHeight(1);
    m_rule->setStyleSheet("background:rgba(255,255,255,0.06);");
    m_area = new QWidget(m_card);
    // The column layout can resize the area while the view keeps its size, as when a bar appears
    // above it; the filter lets the pages follow.
    m_area->installEventFilter(this);
    m_area->setObjectName("pageArea");
    column->addWidget(m_demoBar);
    column->addWidget(m_docBar);
    column->addWidget(m_rule);
    column->addWidget(m_area, 1);
    card->setContent(held);
    m_docBar->hide();
    m_rule->hide();
    m_demoBar->hide();

    m_toast = new QLabel(m_card);
    // Link targets and refusals quote outside text: never markup.
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setObjectName("sheetToast");
    m_toast->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_toast->setStyleSheet(
        "QLabel { color:#D6D0C5; font-size:11px; background:rgba(44,41,37,0.97);"
        " border:1px solid rgba(255,255,255,0.10); border-radius:6px; padding:6px 12px; }");
    m_toast->hide();

    m_rail = new VelmorRail(m_model, m_s.marks, this);

    connect(&m_model, &VelmorSheetModel::shownChanged, this, &VelmorSheetView::shownChanged);
    if (m_s.visits) connect(m_s.visits, &VelmorPageVisits::visitsChanged, this, &VelmorSheetView::followSeen);
    connect(&m_model, &VelmorSheetModel::highlightChanged, this, [this] { update(); });
    connect(&m_model, &VelmorSheetModel::toastChanged, this, &VelmorSheetView::refreshToast);
    layoutCard();
    refreshDemoBar();
    // The sheet may be built after the model has shown something (a page asked before growing).
    if (m_model.shown().location) {
        m_mounted = true;
        shownChanged();
    }
}

QWidget* VelmorSheetView::keptPage(VelmorPage page) const {
    const auto it = m_pages.find(page);
    return it == m_pages.end() ? nullptr : it->second;
}

// Never gives null: without a factory, or when it returns null, a blank widget stands in, so
// syncKept can use the result untested.
QWidget* VelmorSheetView::buildPage(VelmorPage page, QWidget* parent) {
    QWidget* built = m_s.pageFactory ? m_s.pageFactory(page, parent) : nullptr;
    return built ? built : new QWidget(parent);
}

void VelmorSheetView::appear() {
    if (m_s.storeStartSoon) m_s.storeStartSoon();
    m_model.start();
    m_model.setOnScreen(true);
    m_mounted = true;
}

// Gets pages ready before the sheet is seen. A stage above 0 starts the model and counts as
// mounting, so a later setActive finds the sheet already mounted. Telling the model it is on
// screen is left to appear().
void VelmorSheetView::prewarm(int stage) {
    if (stage > 0 && !m_mounted) {
        m_model.start();
        if (m_s.visits) m_s.visits->set(std::nullopt, 0);
        m_mounted = true;
    }
    m_kept.prewarm(stage);
    syncKept(1);
}

// Calls while the sheet is away are dropped; setActive reads the marks again when it comes back.
void VelmorSheetView::marksChanged() {
    if (m_active) {
        m_rail->refreshMarks();
    }
}

void VelmorSheetView::setActive(bool active) {
    if (m_s.visits) m_s.visits->setSheetActive(active);
    if (active == m_active) {
        return;
    }
    m_active = active;
    if (!active) {
        m_model.setOnScreen(false);
        dropFocus();
        return;
    }
    // What changed while the sheet was away shows at once.
    m_rail->refreshMarks();
    // Read before appear(), which sets m_mounted. On a first appearance the method ends after it;
    // the rest brings a sheet that was already mounted up to date.
    const bool wasMounted = m_mounted;
    appear();
    if (!wasMounted) {
        return;
    }
    const auto& shown = m_model.shown();
    const std::optional<VelmorPage> plain = shown.location ? shown.location->plainPage() : std::nullopt;
    if (m_s.visits && m_s.visits->visit(plain.value_or(VelmorPage::Chat)) == 0) {
        m_s.visits->set(plain, shown.token);
    }
    const auto now = m_model.current();
    if (now && now->plainPage() == VelmorPage::Chat) {
        if (m_s.afterMotion && m_s.chatAppear) m_s.afterMotion->run(m_s.chatAppear);
        if (m_s.chatFocus) m_s.chatFocus();
        return;
    }
    // Looks at onScreen() when it runs, not when it is handed over, so a sheet put away in between
    // loads nothing.
    auto reload = [this] {
        if (m_model.onScreen()) m_model.load(0);
    };
    if (m_s.afterMotion) {
        m_s.afterMotion->run(reload);
    } else {
        reload();
    }
}

void VelmorSheetView::dropFocus() {
    if (QWidget* focus = QApplication::focusWidget(); focus && isAncestorOf(focus)) {
        focus->clearFocus();
    }
}

void VelmorSheetView::followSeen() {
    // The drops of a kept page move only while the person sees that page.
    if (!m_s.visits) return;
    for (VelmorPage page : kAllPages) {
        QWidget* kept = keptPage(page);
        if (!kept) continue;
        const bool seen = m_s.visits->seen(page);
        for (VelmorDropView* drop : kept->findChildren<VelmorDropView*>()) drop->setPageSeen(seen);
    }
}

// The order matters: m_kept and m_lastPlain are set before syncKept reads them, and layoutCard
// runs before a fresh page takes the area's size.
void VelmorSheetView::shownChanged() {
    const auto& shown = m_model.shown();
    const std::optional<VelmorPage> plain = shown.location ? shown.location->plainPage() : std::nullopt;
    const std::optional<VelmorPage> from = shown.from ? shown.from->plainPage() : std::nullopt;
    m_kept.shown(plain, from);
    if (plain != m_lastPlain) {
        dropFocus();
        // Moving to Chat puts the keyboard in its field.
        if (plain == VelmorPage::Chat && m_s.chatFocus) m_s.chatFocus();
    }
    m_lastPlain = plain;
    followSeen();

    const std::optional<VelmorPage> page =
        shown.location ? std::optional(shown.location->page) : std::nullopt;
    // 0 gives Chat and Setup the full width, and layoutCard reads it as no rail.
    m_leading = wideOnly(page) ? 0 : kRailColumn;
    m_rail->setSelected(page);
    m_rail->refreshMarks();
    const bool hasDoc = shown.location && shown.location->doc;
    if (hasDoc) {
        m_docBar->setRef(*shown.location->doc);
    }
    m_docBar->setVisible(hasDoc);
    m_rule->setVisible(hasDoc);
    refreshDemoBar();
    layoutCard();

    // Any document or task page from before goes, even when the next location is of the same kind.
    // The pointer is cleared at once, so placePages leaves the outgoing widget to its slide, which
    // deletes it at the end.
    if (m_transient) {
        slideOut(m_transient, m_model.direction(), true);
        m_transient = nullptr;
    }
    if (shown.location && !plain) {
        QWidget* fresh = nullptr;
        if (shown.location->doc) {
            fresh = new VelmorDocPage(m_model, shown, m_s.allowPlace, m_area, m_s.docPanel, m_s.decisions);
        } else if (shown.location->task && m_s.taskPage) {
            fresh = m_s.taskPage(*shown.location->task, m_area);
        }
        if (!fresh) fresh = new QWidget(m_area);
        // Placed before slideIn, which takes the present position as the end of the slide.
        fresh->setGeometry(m_area->rect());
        fresh->show();
        m_transient = fresh;
        slideIn(fresh, m_model.direction());
    }
    syncKept(m_model.direction());
}

// Brings m_pages in line with what m_kept wants. Only the plain page can be in front; with a
// document or task shown, none is.
void VelmorSheetView::syncKept(double direction) {
    const std::optional<VelmorPage> plain = m_lastPlain;
    const std::vector<VelmorPage> wanted = m_kept.now(plain);
    for (auto it = m_pages.begin(); it != m_pages.end();) {
        if (std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
            it->second->deleteLater();
            it = m_pages.erase(it);
        } else {
            ++it;
        }
    }
    for (VelmorPage page : wanted) {
        QWidget*& widget = m_pages[page];
        const bool fresh = widget == nullptr;
        if (fresh) {
            widget = buildPage(page, m_area);
            widget->setProperty("keptPage", QString::fromStdString(pageRaw(page)));
        }
        const int width = pageWidth(page);
        // Centred on its own width, not the area's: a wide page in an area narrowed by the rail
        // gets a negative x and loses as much on the left as on the right.
        widget->setGeometry((m_area->width() - width) / 2, 0, width, m_area->height());
        const bool front = plain == page;
        const bool wasVisible = widget->isVisible();
        // Hidden widgets take no click and leave the accessibility tree; the page that was in
        // front fades out first.
        const bool leaving = !front && wasVisible && !widget->testAttribute(Qt::WA_TransparentForMouseEvents);
        if (front) {
            widget->setVisible(true);
            // A page called back while still leaving is visible, so the attribute is what tells
            // that it must slide in again.
            if (!wasVisible || fresh || widget->testAttribute(Qt::WA_TransparentForMouseEvents)) {
                slideIn(widget, direction);
            }
        } else if (leaving) {
            slideOut(widget, direction, false);
        } else if (!sliding(widget)) {
            // Said outright for pages built ahead as well, or they would appear with their parent.
            // A page still leaving is hidden at the end of its slide.
            widget->setVisible(false);
        }
    }
}

void VelmorSheetView::slideIn(QWidget* page, double direction) {
    // One slide at a time, always towards the page's own place.
    stopSlides(page);
    page->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    const double d = direction == 0 ? 1 : direction;
    const QPoint end = page->geometry().topLeft();
    const QPoint start = end + QPoint(static_cast<int>(kShift * d), 0);
    QGraphicsOpacityEffect* effect = fader(page);
    // A page caught half faded, say at 0.4, goes on from 0.4; a page at full opacity or newly
    // shown starts from 0.
    const double from = page->isVisible() && effect->opacity() < 1 ? effect->opacity() : 0.0;
    effect->setOpacity(from);
    auto* group = new QParallelAnimationGroup(page);
    group->setObjectName("slide");
    auto* move = new QPropertyAnimation(page, "pos", group);
    move->setStartValue(start);
    move->setEndValue(end);
    move->setDuration(350);
    move->setEasingCurve(QEasingCurve::OutCubic);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    fade->setStartValue(from);
    fade->setEndValue(1.0);
    fade->setDuration(350);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    group->addAnimation(move);
    group->addAnimation(fade);
    QPointer<QWidget> guard(page);
    connect(group, &QAbstractAnimation::finished, page, [guard] {
        if (guard) guard->setGraphicsEffect(nullptr);
    });
    page->move(start);
    // The page waits at its start for 60 ms. A page leaving at the same time needs 140, so the two
    // overlap for 80, and the new one rests after 410.
    QTimer::singleShot(60, group, [group] {
        if (group->objectName() == QLatin1String("slide"))
            group->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

void VelmorSheetView::slideOut(QWidget* page, double direction, bool thenDelete) {
    stopSlides(page);
    // Marks the page as leaving for syncKept and placePages, and keeps clicks from a page on its
    // way out.
    page->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    const double d = direction == 0 ? 1 : direction;
    const QPoint start = page->geometry().topLeft();
    QGraphicsOpacityEffect* effect = fader(page);
    auto* group = new QParallelAnimationGroup(page);
    group->setObjectName("slide");
    auto* move = new QPropertyAnimation(page, "pos", group);
    move->setStartValue(start);
    move->setEndValue(start - QPoint(static_cast<int>(kShift * d), 0));
    move->setDuration(140);
    move->setEasingCurve(QEasingCurve::InQuad);
    auto* fade = new QPropertyAnimation(effect, "opacity", group);
    // From the present opacity, so a page sent away while fading in does not flash to full first.
    fade->setStartValue(effect->opacity());
    fade->setEndValue(0.0);
    fade->setDuration(140);
    fade->setEasingCurve(QEasingCurve::InQuad);
    group->addAnimation(move);
    group->addAnimation(fade);
    QPointer<QWidget> guard(page);
    connect(group, &QAbstractAnimation::finished, page, [guard, start, thenDelete] {
        if (!guard) return;
        if (thenDelete) {
            guard->deleteLater();
            return;
        }
        // A kept page is put back as it was, but hidden: without the move it would stay 24 off its
        // place, and with the attribute left on it would still count as leaving.
        guard->hide();
        guard->move(start);
        guard->setGraphicsEffect(nullptr);
        guard->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void VelmorSheetView::refreshDemoBar() {
    const auto& shown = m_model.shown();
    const bool onSetup = shown.location && shown.location->page == VelmorPage::Setup;
    const bool show = m_s.isDemo && m_s.isDemo() && !onSetup;
    if (show == m_demoBar->isVisible()) return;
    m_demoBar->setVisible(show);
    layoutCard();
}

void VelmorSheetView::layoutCard() {
    m_card->setGeometry(m_leading, 2, width() - m_leading, height() - 2);
    m_rail->setGeometry(0, 2, kRailWidth, height() - 2);
    m_rail->setVisible(m_leading != 0);
    // Runs the layout now rather than at the next event, so that placePages sees the new sizes; a
    // later change of the area comes in through eventFilter.
    m_card->layout()->activate();
    placePages();
    refreshToast();
}

// The text as shown, so a long toast comes back with its middle cut.
QString VelmorSheetView::toastText() const {
    return m_toast->isVisibleTo(this) ? m_toast->text() : QString();
}

void VelmorSheetView::refreshToast() {
    const auto& shown = m_model.shown();
    const auto& toast = m_model.toast();
    const bool ownBar = shown.location && (shown.location->doc || shown.location->task);
    if (!toast || !shown.location || ownBar) {
        m_toast->hide();
        return;
    }
    m_toast->ensurePolished();
    // Of these 80, 26 go to padding and border, 12 and 1 on each side; the other 54 keep the label
    // off the card's edges.
    const int room = m_card->width() - 80;
    m_toast->setText(
        m_toast->fontMetrics().elidedText(QString::fromStdString(*toast), Qt::ElideMiddle, room));
    m_toast->adjustSize();
    // Low in the card, in the middle, over whatever page is in front.
    m_toast->move((m_card->width() - m_toast->width()) / 2, m_card->height() - m_toast->height() - 18);
    m_toast->raise();
    m_toast->show();
}

// Measured from the view, not the area, so a page keeps its width while another one changes
// whether the rail is there.
int VelmorSheetView::pageWidth(VelmorPage page) const {
    return wideOnly(page) ? width() : width() - kRailColumn;
}

void VelmorSheetView::placePages() {
    if (m_transient) {
        m_transient->setGeometry(m_area->rect());
    }
    for (auto& [page, widget] : m_pages) {
        const int width = pageWidth(page);
        const QRect place((m_area->width() - width) / 2, 0, width, m_area->height());
        if (!sliding(widget)) {
            widget->setGeometry(place);
            continue;
        }
        // The slide owns the position, so only the size is set.
        widget->resize(place.size());
        if (widget->testAttribute(Qt::WA_TransparentForMouseEvents)) continue;  // sliding out
        // A page sliding in ends at its place as it is now: the area may have taken its size after
        // the slide began (a sheet laid out while hidden, as when it grows out of the home view),
        // and a slide aimed at the old place left a wide page cut off at the left.
        for (auto* group :
             widget->findChildren<QAnimationGroup*>(QStringLiteral("slide"), Qt::FindDirectChildrenOnly)) {
            for (int i = 0; i < group->animationCount(); ++i) {
                auto* move = qobject_cast<QPropertyAnimation*>(group->animationAt(i));
                if (!move || move->propertyName() != "pos") continue;
                // The distance is kept and only the goal moves: a slide from 24 to 0 whose place
                // is now 12 becomes 36 to 12.
                const QPoint shift = move->startValue().toPoint() - move->endValue().toPoint();
                move->setStartValue(place.topLeft() + shift);
                move->setEndValue(place.topLeft());
            }
        }
    }
}

bool VelmorSheetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_area && event->type() == QEvent::Resize) placePages();
    return QWidget::eventFilter(watched, event);
}

void VelmorSheetView::resizeEvent(QResizeEvent*) {
    layoutCard();
}

// Draws nothing: card and rail paint themselves, and the rest stays see-through.
void VelmorSheetView::paintEvent(QPaintEvent*) {}

}  // namespace velmor
