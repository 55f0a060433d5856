/*
 * Builds the small pieces setup pages are made of: symbol lines, flat buttons and a text field
 * that grows with its text. The free functions pick colours and padding, hand them to one of two
 * widget classes and set an object name on most results. The buttons share one painted class whose
 * look is fixed when it is made. The field counts its wrapped lines again on each edit or resize
 * and sets its own height from that count, within a lower and an upper limit.
 */
#include "Velmor/setupview/SetupBlocks.h"

#include <QAbstractButton>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFlowRow.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor::setupblocks {

namespace {

QLabel* setupSymbolLabel(const QString& symbol, double points, const QColor& color, QWidget* parent) {
    auto* mark = new QLabel(parent);
    const int size = qRound(points);
    mark->setPixmap(VelmorSymbols::pixmap(symbol, size, color, parent ? parent->devicePixelRatioF() : 1.0));
    // As tall as a text line of the same point size, so a symbol aligned to the top sits level
    // with the first line of wrapped text beside it.
    mark->setFixedSize(size, QFontMetricsF(systemFont(points)).height());
    mark->setAlignment(Qt::AlignCenter);
    return mark;
}

QWidget* setupSymbolLine(const QString& text, const QString& symbol, const char* hex, QFont::Weight weight,
                         QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    h->addWidget(setupSymbolLabel(symbol, 12.5, colorFromHex(hex), row), 0, Qt::AlignTop);
    h->addWidget(inkLabel(text, systemFont(12.5, weight), colorFromHex(hex), kSetupText, row), 1);
    return row;
}

// A button drawn as its symbol and title only, in one colour; optionally on a fill.
class SetupPlainButton : public QAbstractButton {
public:
    // Padding is per edge: side is added at left and right, topBottom above and below. An empty
    // symbol means title only.
    struct Look {
        double points = 12.5;
        QFont::Weight weight = QFont::Normal;
        QColor text;
        QColor fill = Qt::transparent;
        int side = 0;
        int topBottom = 0;
        QString symbol;
    };
    SetupPlainButton(const QString& title, Look look, std::function<void()> action, QWidget* parent)
        : QAbstractButton(parent), m_look(std::move(look)) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // An empty std::function throws when called, so without an action nothing is connected and
        // a click does nothing.
        if (action) connect(this, &QAbstractButton::clicked, this, [action] { action(); });
    }
    // Must add up the same parts paintEvent() lays out, or the title is cut off. A symbol at 11.5
    // points adds 16.5 to the width, its own size plus the gap of 5. Rounding up keeps the last
    // letter whole.
    QSize sizeHint() const override {
        const QFontMetricsF fm(systemFont(m_look.points, m_look.weight));
        double w = fm.horizontalAdvance(text()) + 2 * m_look.side;
        if (!m_look.symbol.isEmpty()) w += m_look.points + 5;
        return QSize(qCeil(w), qCeil(fm.height() + 2 * m_look.topBottom));
    }
    const Look& look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        p.fillRect(rect(), m_look.fill);
        double x = m_look.side;
        if (!m_look.symbol.isEmpty()) {
            const double s = m_look.points;
            VelmorSymbols::paint(p, m_look.symbol, QRectF(x, (height() - s) / 2, s, s), m_look.text);
            x += s + 5;
        }
        p.setFont(systemFont(m_look.points, m_look.weight));
        p.setPen(m_look.text);
        p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    Look m_look;
};

}  // namespace

QWidget* warn(const QString& text, QWidget* parent) {
    auto* w = setupSymbolLine(text, "exclamationmark.circle", "#F5A524", QFont::Normal, parent);
    w->setObjectName("setupWarn");
    return w;
}

QWidget* ok(const QString& text, QWidget* parent) {
    auto* w = setupSymbolLine(text, "checkmark.circle.fill", "#7BD88F", QFont::Medium, parent);
    w->setObjectName("setupOk");
    return w;
}

QAbstractButton* skipButton(const QString& title, std::function<void()> skip, QWidget* parent) {
    SetupPlainButton::Look look;
    look.text = colorFromHex("#A39D92");
    look.side = 6;
    look.topBottom = 6;
    auto* b = new SetupPlainButton(title, look, std::move(skip), parent);
    b->setObjectName("skipButton");
    return b;
}

// Either button can be left out: an empty main title drops the first, an empty skip function drops
// the second and leaves skipTitle unused.
QWidget* buttons(const QString& main, std::function<void()> run, bool enabled, const QString& skipTitle,
                 std::function<void()> skip, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new VelmorFlowRow(row, 10);
    h->setContentsMargins(0, 4, 0, 0);
    if (!main.isEmpty()) h->addWidget(new VelmorSetupButton(main, {}, true, enabled, std::move(run), row));
    if (skip) h->addWidget(skipButton(skipTitle, std::move(skip), row));
    return row;
}

QAbstractButton* small(const QString& title, const QString& symbol, std::function<void()> action,
                       QWidget* parent) {
    SetupPlainButton::Look look;
    look.points = 11.5;
    look.text = colorFromHex("#B8B2A7");
    look.symbol = symbol;
    look.topBottom = 3;
    auto* b = new SetupPlainButton(title, look, std::move(action), parent);
    b->setObjectName("smallLink");
    return b;
}

// Colours and weight come from selected at creation, and painting never looks at the checked
// state. A click toggles that state but not the look, so a new selection shows once the caller
// builds the button again.
QAbstractButton* choice(const QString& title, bool selected, std::function<void()> action, QWidget* parent) {
    SetupPlainButton::Look look;
    look.weight = selected ? QFont::DemiBold : QFont::Normal;
    look.text = colorFromHex(selected ? "#0B0B0A" : "#ECE6DC");
    look.fill = selected ? colorFromHex("#F4EFE6") : VelmorInk::withAlpha(Qt::white, 0.08);
    look.side = 12;
    look.topBottom = 5;
    auto* b = new SetupPlainButton(title, look, std::move(action), parent);
    b->setObjectName("choice");
    b->setCheckable(true);
    b->setChecked(selected);
    return b;
}

SetupField::SetupField(int lines, QWidget* parent)
    : QPlainTextEdit(parent), m_lines(std::max(1, lines)), m_shown(m_lines) {
    setObjectName("setupField");
    setFont(systemFont(13));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves on to the next control instead of typing a tab into the answer.
    setTabChangesFocus(true);
    document()->setDocumentMargin(8);
    // Its own colours, whatever the application's palette: light words on a faint white.
    QPalette p = palette();
    const QColor fill = VelmorInk::withAlpha(Qt::white, 0.06);
    p.setColor(QPalette::Base, fill);
    p.setColor(QPalette::Window, fill);
    p.setColor(QPalette::Text, colorFromHex("#F4EFE6"));
    p.setColor(QPalette::PlaceholderText, VelmorInk::faint());
    p.setColor(QPalette::Highlight, colorFromHex("#4E4A43"));
    p.setColor(QPalette::HighlightedText, colorFromHex("#F4EFE6"));
    setPalette(p);
    viewport()->setAutoFillBackground(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(document(), &QTextDocument::contentsChanged, this, &SetupField::fit);
    fit();
}

// Height for m_shown lines plus the document margin above and below. Three lines at a spacing of
// 16 give 48 + 16 = 64, as the frame is off.
QSize SetupField::sizeHint() const {
    const double line = QFontMetricsF(font()).lineSpacing();
    const int h = qCeil(m_shown * line + 2 * document()->documentMargin() + 2 * frameWidth());
    return QSize(QPlainTextEdit::sizeHint().width(), h);
}

QSize SetupField::minimumSizeHint() const {
    return QSize(60, sizeHint().height());
}

// A new width wraps the text differently, so the lines are counted again. The height set by fit()
// can lead back here; the early return there ends the round.
void SetupField::resizeEvent(QResizeEvent* e) {
    QPlainTextEdit::resizeEvent(e);
    fit();
}

// The lines the text takes at the present width, wrapped as the field wraps them; counted only
// as far as the most the field shows.
void SetupField::fit() {
    // The field grows to six lines, or stays at its own count if that is larger: 3 gives a range
    // of 3 to 6, while 8 gives a fixed 8.
    const int most = std::max(m_lines, 6);
    // The floor keeps the wrapping width positive while the field is still narrower than its
    // margins.
    const double width = std::max(10.0, viewport()->width() - 2 * document()->documentMargin());
    QTextOption option;
    option.setWrapMode(wordWrapMode());
    int count = 0;
    // Counting stops one past the limit, which is enough to know the text overflows. With a limit
    // of 6, ten short paragraphs stop at 7: six lines are shown and the scroll bar is allowed.
    for (QTextBlock b = document()->begin(); b.isValid() && count <= most; b = b.next()) {
        QTextLayout layout(b.text(), font());
        layout.setTextOption(option);
        layout.beginLayout();
        int inBlock = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && count + inBlock <= most;
             line = layout.createLine()) {
            // The width decides where this line's text ends, so it has to be set before the next
            // createLine().
            line.setLineWidth(width);
            ++inBlock;
        }
        layout.endLayout();
        // An empty paragraph still takes up a row on screen.
        count += std::max(1, inBlock);
    }
    const int shown = std::clamp(count, m_lines, most);
    setVerticalScrollBarPolicy(count > most ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // m_shown starts equal to m_lines, so the count alone would skip the first call and leave the
    // height unset; comparing the height as well lets it through.
    if (shown == m_shown && height() == sizeHint().height()) return;
    // Stored first because sizeHint() works from m_shown.
    m_shown = shown;
    setFixedHeight(sizeHint().height());
    updateGeometry();
}

QWidget* field(const QString& label, const QString& text, int lines,
               std::function<void(const QString&)> edited, SetupField** edit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(inkLabel(label, systemFont(12), colorFromHex("#B8B2A7"), kSetupText, box));
    auto* area = new SetupField(lines, box);
    // Filled before the connection below, so putting in the starting text doesn't report an edit.
    area->setPlainText(text);
    if (edited)
        QObject::connect(area, &QPlainTextEdit::textChanged, area,
                         [area, edited = std::move(edited)] { edited(area->toPlainText()); });
    v->addWidget(area);
    // Lets the caller reach the field itself, since the return value is the box around it; pass
    // null when not needed.
    if (edit) *edit = area;
    return box;
}

}  // namespace velmor::setupblocks
