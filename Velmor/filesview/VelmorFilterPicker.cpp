/*
 * A drop-down with tick boxes: a button that sums up the selection, and a panel with a search
 * field, the rows and two buttons. Selection and open state live outside and are reached through
 * the bindings, so a click only reports the wish and sync brings the picker in line with the
 * result. sync must therefore run after either has changed; setValues calls it by itself. While
 * the panel is open, each sync or search edit rebuilds the rows from the current values, search
 * text and selection.
 */
#include "Velmor/filesview/VelmorFilterPicker.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/core/QtText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {

// Also the unit of listHeight, so the scroll area ends on a whole row.
constexpr int kPickerRowHeight = 24;
constexpr int kPanelWidth = 230;

std::string lowered(const std::string& s) {
    return q(s).toLower().toStdString();
}

// When a first character other than blank or tab exists, a last one does too, so the second search
// needs no check.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One tick row: the box symbol, the value, the hover tint.
class PickerRow : public QPushButton {
public:
    // The tick is fixed when the row is built; a changed selection shows through new rows, not
    // through an update of this one.
    PickerRow(const std::string& value, bool ticked, QWidget* parent)
        : QPushButton(parent), m_ticked(ticked) {
        setText(q(value));
        setObjectName("pickerRow");
        setFixedHeight(kPickerRowHeight);
        setCursor(Qt::PointingHandCursor);
        // Makes the button repaint when the pointer enters or leaves, which the tint in paintEvent
        // depends on.
        setAttribute(Qt::WA_Hover);
    }
    bool ticked() const { return m_ticked; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) p.fillRect(rect(), QColor(255, 255, 255, 18));
        const QRectF box(6, (height() - 12) / 2.0, 12, 12);
        VelmorSymbols::paint(p, m_ticked ? "checkmark.square.fill" : "square", box,
                             m_ticked ? QColor("#8FB8FF") : VelmorInk::faint());
        p.setFont(systemFont(12));
        p.setPen(QColor("#ECE6DC"));
        // Starts 7 after the tick box, which ends at 18, and leaves 6 free on the right: 25 + 6 =
        // 31.
        const QRect text(25, 0, width() - 31, height());
        p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(this->text(), Qt::ElideRight, text.width()));
    }

private:
    bool m_ticked;
};

QPushButton* barButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(systemFont(11.5, QFont::Medium));
    b->setStyleSheet(
        "QPushButton { color:#8FB8FF; background:transparent; border:none; padding:0; }"
        "QPushButton:disabled { color:rgba(143,184,255,90); }");
    return b;
}

}  // namespace

// `host` is the widget the panel is placed in, or the parent when it is null. It must be an
// ancestor of the picker, as placePanel maps coordinates up to it.
VelmorFilterPicker::VelmorFilterPicker(std::string title, Bindings bindings, QWidget* host, QWidget* parent)
    : QWidget(parent), m_title(std::move(title)), m_b(std::move(bindings)), m_host(host ? host : parent) {
    setObjectName(q("picker" + m_title));
    setCursor(Qt::PointingHandCursor);
    // A click gives the picker the keyboard focus, so that Escape reaches keyPressEvent.
    setFocusPolicy(Qt::ClickFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // A child of the host and not of the picker, whose small area would clip it.
    auto* panel = new QFrame(m_host);
    m_panel = panel;
    panel->setObjectName("pickerPanel");
    panel->setFixedWidth(kPanelWidth);
    panel->setStyleSheet("QFrame#pickerPanel { background:#121110; border:1px solid " +
                         VelmorInk::line().name(QColor::HexArgb) + "; }");
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    auto* searchRow = new QWidget(panel);
    searchRow->setStyleSheet("background: rgba(255,255,255,15);");
    auto* searchLine = new QHBoxLayout(searchRow);
    searchLine->setContentsMargins(8, 6, 8, 6);
    searchLine->setSpacing(5);
    auto* glass = new QLabel(searchRow);
    glass->setPixmap(VelmorSymbols::pixmap("magnifyingglass", 11, QColor("#A39D92"), devicePixelRatioF()));
    glass->setStyleSheet("background:transparent;");
    searchLine->addWidget(glass);
    m_search = new QLineEdit(searchRow);
    m_search->setObjectName("pickerSearch");
    m_search->setFont(systemFont(12));
    m_search->setPlaceholderText(q("Type to find a " + lowered(m_title)));
    m_search->setStyleSheet("QLineEdit { color:#F4EFE6; background:transparent; border:none; padding:0; }");
    searchLine->addWidget(m_search, 1);
    auto* searchWrap = new QVBoxLayout;
    searchWrap->setContentsMargins(6, 6, 6, 6);
    searchWrap->addWidget(searchRow);
    column->addLayout(searchWrap);

    m_scroll = new QScrollArea(panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background:transparent; }");
    m_rows = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(4, 0, 4, 0);
    m_rowsLayout->setSpacing(0);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll);

    auto* divider = new QFrame(panel);
    divider->setFixedHeight(1);
    divider->setStyleSheet("background: rgba(255,255,255,20); border:none;");
    column->addSpacing(4);
    column->addWidget(divider);

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(10, 7, 10, 7);
    m_all = barButton("All", panel);
    m_done = barButton("Done", panel);
    bar->addWidget(m_all);
    bar->addStretch(1);
    bar->addWidget(m_done);
    column->addLayout(bar);
    // Stays hidden until sync finds the picker open.
    panel->hide();

    connect(m_search, &QLineEdit::textChanged, this, [this] { rebuildRows(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] {
        // Enter ticks or unticks a value only when the search has narrowed the list to exactly
        // one; with none or several it does nothing.
        if (m_listed.size() == 1) toggle(m_listed.front());
    });
    // An empty selection stands for all values, as label spells out.
    connect(m_all, &QPushButton::clicked, this, [this] { m_b.setSelection({}); });
    // Nothing is hidden here: the panel goes when sync next finds the picker closed.
    connect(m_done, &QPushButton::clicked, this, [this] { m_b.setOpen(std::nullopt); });
    // Keys go to the widget with the focus, which is the search field after opening, so Escape has
    // to be caught there as well as on the panel.
    panel->installEventFilter(this);
    m_search->installEventFilter(this);
}

VelmorFilterPicker::~VelmorFilterPicker() {
    // The panel lives in the host; it goes with its picker.
    delete m_panel.data();
}

// Keeps the order of `values`. A search of blanks counts as empty and lists everything.
std::vector<std::string> VelmorFilterPicker::listed(const std::vector<std::string>& values,
                                                    const std::string& search) {
    const std::string needle = lowered(trimmed(search));
    if (needle.empty()) return values;
    std::vector<std::string> out;
    for (const std::string& v : values) {
        if (lowered(v).find(needle) != std::string::npos) out.push_back(v);
    }
    return out;
}

// Names at most two chosen values and counts the rest. With the title "Type", the order a, b, c
// and the selection b, c, z, the chosen list is b, c, z and the text "Type: b, c +1". A selected
// value missing from `order` comes last but still counts, so an active filter never reads as
// "all".
std::string VelmorFilterPicker::label(const std::string& title, const std::set<std::string>& selection,
                                      const std::vector<std::string>& order) {
    std::vector<std::string> chosen;
    for (const std::string& v : order) {
        // The second check keeps a value repeated in `order` from being named twice.
        if (selection.count(v) && std::find(chosen.begin(), chosen.end(), v) == chosen.end())
            chosen.push_back(v);
    }
    // The set is already in code-point order.
    for (const std::string& v : selection) {
        if (std::find(order.begin(), order.end(), v) == order.end()) chosen.push_back(v);
    }
    if (chosen.empty()) return title + ": all";
    std::string out = title + ": " + chosen[0];
    if (chosen.size() >= 2) out += ", " + chosen[1];
    if (chosen.size() >= 3) out += " +" + std::to_string(chosen.size() - 2);
    return out;
}

// The open state is a title, so pickers that share it need different titles, and opening one
// closes the other. A missing `open` binding reads as closed; the other bindings are called
// without a check and must be set.
bool VelmorFilterPicker::isOpen() const {
    return m_b.open && m_b.open() == m_title;
}

QString VelmorFilterPicker::buttonText() const {
    return q(label(m_title, m_b.selection(), m_values));
}

void VelmorFilterPicker::setValues(std::vector<std::string> values) {
    m_values = std::move(values);
    sync();
}

void VelmorFilterPicker::toggle(const std::string& value) {
    std::set<std::string> s = m_b.selection();
    // erase returns how many it removed: zero means the value was not selected, so it is added.
    // The work is done on a copy, and the whole set goes back through the binding.
    if (!s.erase(value)) s.insert(value);
    m_b.setSelection(s);
}

// Between one and ten rows high: 3 values give 72, and 25 give 240 with the rest reached by
// scrolling. The lower limit keeps room for the line shown when nothing matches.
int VelmorFilterPicker::listHeight() const {
    return kPickerRowHeight * std::clamp(static_cast<int>(m_listed.size()), 1, 10);
}

// Looks at m_listed, so it is right only after rebuildRows has brought that up to date.
QString VelmorFilterPicker::emptyLine() const {
    if (!m_listed.empty()) return {};
    return q("No " + lowered(m_title) + " has \"" + m_search->text().toStdString() + "\"");
}

// Compares the open state with the one seen last time to tell an opening from a mere update. The
// button is resized first, because its width follows the selection text.
void VelmorFilterPicker::sync() {
    updateGeometry();
    adjustSize();
    update();
    const bool open = isOpen();
    if (open && !m_wasOpen) {
        // Every opening starts with an empty search and the field focused.
        m_search->blockSignals(true);
        // Signals are off because textChanged would rebuild the rows, which happens below anyway.
        m_search->clear();
        m_search->blockSignals(false);
    }
    m_all->setEnabled(!m_b.selection().empty());
    if (open) {
        rebuildRows();
        placePanel();
        m_panel->show();
        // Lifts the panel above the host's other children, which could otherwise cover it.
        m_panel->raise();
        // Only on opening: a sync after a tick leaves the focus where the user put it.
        if (!m_wasOpen) m_search->setFocus();
    } else {
        m_panel->hide();
    }
    m_wasOpen = open;
}

// m_listed has to be renewed before emptyLine and listHeight are asked, since both read it.
void VelmorFilterPicker::rebuildRows() {
    retireLayoutItems(m_rowsLayout);
    m_listed = listed(m_values, m_search->text().toStdString());
    if (m_listed.empty()) {
        auto* none = new QLabel(emptyLine(), m_rows);
        none->setObjectName("pickerNone");
        // The line repeats what the user typed; as plain text, a typed tag is shown and not taken
        // as markup.
        none->setTextFormat(Qt::PlainText);
        none->setFont(systemFont(11.5));
        none->setStyleSheet("color:" + VelmorInk::css(VelmorInk::faint()) +
                            "; background:transparent; padding: 0 10px;");
        none->setFixedHeight(kPickerRowHeight);
        m_rowsLayout->addWidget(none);
        none->show();
    }
    const std::set<std::string> chosen = m_b.selection();
    for (const std::string& v : m_listed) {
        auto* row = new PickerRow(v, chosen.count(v) > 0, m_rows);
        // The handler keeps its own copy of the value, as m_listed may be replaced before the
        // click.
        connect(row, &QPushButton::clicked, this, [this, v] { toggle(v); });
        m_rowsLayout->addWidget(row);
        // Rows come and go under an open panel: shown now, not on the next turn of the loop.
        row->show();
    }
    // Takes up any spare height, so the rows stay together at the top.
    m_rowsLayout->addStretch(1);
    m_scroll->setFixedHeight(listHeight());
    m_panel->adjustSize();
}

void VelmorFilterPicker::placePanel() {
    // The picker's preferred height is 26, so 30 leaves a gap of 4 under it.
    m_panel->move(mapTo(m_host, QPoint(0, 30)));
    m_panel->adjustSize();
}

// Margin 9, text, gap 4, chevron 8, margin 9: a text 60 wide gives 90 by 26. paintEvent places its
// parts by the same numbers, so change both together.
QSize VelmorFilterPicker::sizeHint() const {
    const int text = QFontMetrics(systemFont(11.5, QFont::Medium)).horizontalAdvance(buttonText());
    return QSize(9 + text + 4 + 8 + 9, 5 + 16 + 5);
}

void VelmorFilterPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool chosen = !m_b.selection().empty();
    // Brighter while something is chosen or the panel is open, so an active filter stands out when
    // closed too.
    p.fillRect(rect(), QColor(255, 255, 255, chosen || isOpen() ? 31 : 15));
    p.setFont(systemFont(11.5, QFont::Medium));
    p.setPen(QColor(chosen ? "#F4EFE6" : "#B8B2A7"));
    const QString text = buttonText();
    const int w = QFontMetrics(p.font()).horizontalAdvance(text);
    p.drawText(QRect(9, 0, w + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The chevron points up while the panel hangs open.
    const QRectF chevron(9 + w + 4, (height() - 8) / 2.0, 8, 8);
    p.save();
    if (isOpen()) {
        // Moving the origin to the chevron's centre first makes the flip happen in place;
        // otherwise it would mirror about the widget's top edge and land outside.
        p.translate(chevron.center());
        p.scale(1, -1);
        p.translate(-chevron.center());
    }
    VelmorSymbols::paint(p, "chevron.down", chevron, VelmorInk::faint());
    p.restore();
}

void VelmorFilterPicker::mouseReleaseEvent(QMouseEvent* e) {
    // A press that is dragged off the button and released elsewhere does not count as a click.
    if (e->button() != Qt::LeftButton || !rect().contains(e->pos())) return;
    if (isOpen()) {
        m_b.setOpen(std::nullopt);
    } else {
        m_b.setOpen(m_title);
    }
}

// Escape asks to close even if the panel is already closed; other keys keep their usual handling.
void VelmorFilterPicker::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        m_b.setOpen(std::nullopt);
        return;
    }
    QWidget::keyPressEvent(e);
}

bool VelmorFilterPicker::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
        m_b.setOpen(std::nullopt);
        // Swallowed here, so that Escape closes just the panel and does not also act on a widget
        // further up.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

}  // namespace velmor
