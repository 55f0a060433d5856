/*
 * Turns one block into widgets: the constructor finds the block's kind, runs one branch for it and
 * adds the result to a single column, and a quote builds further views of this class for what it
 * holds. Texts outside tables go through adopt, which passes on their links, gathers their
 * characters and notes cuts, so the sentence about a cut text is added after the branches. Two
 * budgets reach the constructor as pointers in Options, table cells and quote room, and are
 * lowered as widgets are made, so the order of building decides what is left out.
 */
#include "Velmor/docsview/VelmorBlockView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPropertyAnimation>
#include <QVBoxLayout>
#include <cmath>
#include <utility>
#include <vector>

#include "Velmor/docsview/VelmorSideScroll.h"
#include "Velmor/docsview/VelmorTableView.h"
#include "Velmor/docsview/VelmorTextView.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

namespace {

// A filled strip: rules, the quote bar, the code background.
class Fill : public QWidget {
public:
    Fill(QColor color, QWidget* parent) : QWidget(parent), m_color(color) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// Quote levels drawn with a bar each; deeper ones are drawn flat inside the last.
constexpr int kQuoteLevels = 6;

// List levels indented one step each; deeper items keep the last step (a list a thousand levels
// deep would otherwise be wider than any screen).
constexpr int kIndentLevels = 10;

// Each quote dims what it holds to 0.85. The colours carry it: an opacity effect per level drew
// every level offscreen again, the whole height of the quote, nested as deep as the quotes.
double quoteOpacity(int depth) {
    // Depth 0 gives 1, so nothing outside a quote is dimmed; depth 1 gives 0.85 and depth 2 gives
    // 0.7225.
    return std::pow(0.85, depth);
}

// The opacity runs from 0 to 1 and is rounded to a whole alpha: 0.07 gives 17.85 and so 18.
QColor white(double opacity) {
    return QColor(255, 255, 255, qRound(255 * opacity));
}

}  // namespace

QColor VelmorBlockView::bodyColor() {
    static const QColor c = colorFromHex("#D6D0C5");
    return c;
}

// Call it once for each view, in the order drawn: m_plain grows by appending, and a second call
// for the same view would repeat its text and send linkActivated twice for one click. A widget
// that is not a VelmorTextView is passed over.
void VelmorBlockView::adopt(QWidget* textView) {
    if (auto* t = qobject_cast<VelmorTextView*>(textView)) {
        connect(t, &VelmorTextView::linkActivated, this, &VelmorBlockView::linkActivated);
        if (!m_plain.isEmpty()) m_plain += QLatin1Char('\n');
        m_plain += t->plainText();
        m_cutFrom = std::max(m_cutFrom, t->cutFrom());
    }
}

// Makes the view for the text of a paragraph or a list item, adopts it and, where its fade key is
// new, lets it rise from invisible to full. The view is not in a layout yet; the caller places it.
QWidget* VelmorBlockView::bodyText(const VelmorText& text, const Options& options, QWidget* parent) {
    VelmorTextView::Look look{systemFont(13.5), bodyColor(), 13.5, 2};
    look.opacity = quoteOpacity(options.quoteDepth);
    auto* view = new VelmorTextView(text, look, options.selectable, parent);
    adopt(view);
    // Calling an empty std::function throws, so isNew is tested before it is asked. Without a key
    // or a callback the text stands there at once.
    if (!options.fadeKey.empty() && options.isNew && options.isNew(options.fadeKey)) {
        auto* effect = new QGraphicsOpacityEffect(view);
        effect->setOpacity(0);
        view->setGraphicsEffect(effect);
        auto* anim = new QPropertyAnimation(effect, "opacity", view);
        anim->setDuration(200);
        anim->setEasingCurve(QEasingCurve::OutCubic);
        anim->setStartValue(0.0);
        anim->setEndValue(1.0);
        // Once shown in full the effect goes, so the text draws without an offscreen pass.
        connect(anim, &QPropertyAnimation::finished, view, [view] { view->setGraphicsEffect(nullptr); });
        // The animation is a child of the view and also deletes itself when it stops, so a view
        // destroyed in the middle of its fade takes the animation with it.
        anim->start(QAbstractAnimation::DeleteWhenStopped);
    }
    return view;
}

// The counts behind tableCells and quoteRoom are read and lowered only while this constructor and
// those of the child views run, so they need not outlive the call.
VelmorBlockView::VelmorBlockView(const VelmorBlock& block, const Options& options, QWidget* parent)
    : QWidget(parent), m_id(block.id) {
    setObjectName("block");
    setProperty("blockId", block.id);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const double opacity = quoteOpacity(options.quoteDepth);
    // For the parts drawn here beside the text views: markers, bars, rules and backgrounds. Text
    // views get the same opacity through their Look, so a colour in a Look must not be dimmed here
    // as well.
    const auto dim = [opacity](const QColor& c) { return VelmorInk::withAlpha(c, opacity); };

    if (const auto* h = block.as<VelmorBlock::Heading>()) {
        struct Scale {
            double size;
            QFont::Weight weight;
        };
        const int level = std::clamp(h->level, 1, 6);
        const Scale page[] = {
            {22, QFont::Bold}, {17, QFont::Bold}, {14.5, QFont::DemiBold}, {13.5, QFont::DemiBold}};
        const Scale chat[] = {
            {15, QFont::Bold}, {15, QFont::Bold}, {14, QFont::DemiBold}, {13.5, QFont::DemiBold}};
        const Scale* scale = options.compact ? chat : page;
        // Both tables have four entries, and the clamp above with this min keeps the index within
        // 0 to 3: level 0 counts as 1 and takes the first entry, level 5 becomes 4 and takes the
        // last.
        const Scale s = scale[std::min(level, 4) - 1];
        VelmorTextView::Look look{systemFont(s.size, s.weight), colorFromHex("#F4EFE6"), s.size};
        look.opacity = opacity;
        auto* text = new VelmorTextView(h->text, look, options.selectable, this);
        adopt(text);
        layout->addWidget(text);
        if (level <= 2 && !options.compact) {
            layout->addSpacing(4);
            auto* rule = new Fill(dim(white(0.07)), this);
            rule->setFixedHeight(1);
            layout->addWidget(rule);
        }
    } else if (const auto* p = block.as<VelmorBlock::Paragraph>()) {
        layout->addWidget(bodyText(p->text, options, this));
    } else if (const auto* item = block.as<VelmorBlock::Item>()) {
        auto* row = new QHBoxLayout;
        // Depth 3 is indented by 54; depth 40 is held at 10 steps, so 180.
        row->setContentsMargins(std::min(item->depth, kIndentLevels) * 18, 0, 0, 0);
        row->setSpacing(6);
        QString marker = QString::fromUtf8(item->marker.data(), static_cast<qsizetype>(item->marker.size()));
        const bool bullet = item->marker == "\u2022";
        // Bullets alternate with depth: filled at 0, hollow at 1, filled again at 2. Other markers
        // stay as written and are set in the fixed-width font.
        if (bullet && item->depth % 2 == 1) marker = QString::fromUtf8("\u25E6");
        auto* mark = inkLabel(marker, bullet ? systemFont(13.5) : monoFont(13.5), dim(VelmorInk::faint()),
                              InkLabel{.name = "marker"}, this);
        mark->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Counts the characters of the marker: "9." has two and gets at least 12, "10." has three
        // and gets at least 24. Aligned right, the marker ends next to its text.
        mark->setMinimumWidth(marker.size() >= 3 ? 24 : 12);
        mark->setTextInteractionFlags(Qt::NoTextInteraction);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(bodyText(item->text, options, this), 1, Qt::AlignTop);
        layout->addLayout(row);
    } else if (const auto* code = block.as<VelmorBlock::Code>()) {
        VelmorTextView::Look look{monoFont(12), bodyColor(), 12};
        // Lines of code keep their full length, and the side scroll around the box makes the long
        // ones reachable.
        look.wrap = false;
        look.opacity = opacity;
        auto* box = new QWidget;
        auto* boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(10, 10, 10, 10);
        auto* text = new VelmorTextView(VelmorText::plain(code->code), look, options.selectable, box);
        adopt(text);
        boxLayout->addWidget(text);
        // Gives the box the size its layout asks for before it is handed to the scroll.
        box->adjustSize();
        auto* scroll = new VelmorSideScroll(box, this);
        scroll->setObjectName("codeScroll");
        scroll->setBackground(dim(white(0.03)));
        layout->addWidget(scroll);
    } else if (const auto* quote = block.as<VelmorBlock::Quote>()) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        auto* bar = new Fill(dim(colorFromHex("#57524B")), this);
        bar->setFixedWidth(2);
        row->addWidget(bar);
        auto* inner = new QVBoxLayout;
        inner->setSpacing(6);
        // The outermost quote holds the room all the quotes in it share.
        std::size_t room = kQuoteRoom;
        // Inside another quote this is the outer quote's count, so every level draws on one
        // number. In the outermost it is the local one, which lasts until this constructor returns
        // and so outlives the building of the children.
        std::size_t* const left = options.quoteRoom ? options.quoteRoom : &room;
        // Builds one child view, or returns false and marks the cut once the room is used up. The
        // room is tested before the child is charged and the charge stops at 0, so the child that
        // overruns it is still built: with 300 left, a paragraph costing 1420 is drawn and leaves
        // 0, and the next block is refused.
        const auto addChild = [&](const VelmorBlock& child) {
            if (*left == 0) {
                m_quoteCut = true;
                return false;
            }
            // A quote inside counts its own blocks as it builds them.
            *left -= std::min(*left, child.as<VelmorBlock::Quote>() ? kViewCost : cost(child));
            Options childOptions = options;
            childOptions.quoteRoom = left;
            childOptions.quoteDepth = options.quoteDepth + 1;
            if (!options.fadeKey.empty()) {
                // Keeps the first 36 characters of this block's key and puts the child's id after
                // them, so each child is looked up under its own key: for child 12 the key ends in
                // "-12" whatever number this block's key had.
                childOptions.fadeKey = options.fadeKey.substr(0, 36) + "-" + std::to_string(child.id);
            }
            auto* view = new VelmorBlockView(child, childOptions, this);
            connect(view, &VelmorBlockView::linkActivated, this, &VelmorBlockView::linkActivated);
            if (!m_plain.isEmpty()) m_plain += QLatin1Char('\n');
            m_plain += view->plainText();
            // A cut in a nested quote counts as a cut here too. It stops the loop below at each
            // level and so travels up to the outermost quote, the one that tells the reader.
            m_quoteCut = m_quoteCut || view->m_quoteCut;
            inner->addWidget(view);
            return true;
        };
        for (const VelmorBlock& child : quote->blocks) {
            if (m_quoteCut) break;
            const auto* nested = child.as<VelmorBlock::Quote>();
            // With six levels, quotes at depths 0 to 5 become views with a bar. A quote held by
            // the one at depth 5 fails this test and is walked below instead.
            if (!nested || options.quoteDepth + 1 < kQuoteLevels) {
                addChild(child);
                continue;
            }
            // Quotes deeper than this draw no bar of their own: their blocks follow one another in
            // this column, in document order, so a document of thousands of nested quotes costs a
            // widget per block and not a nest of widgets per level. Walked without recursion.
            std::vector<std::pair<const std::vector<VelmorBlock>*, std::size_t>> open{{&nested->blocks, 0}};
            while (!open.empty()) {
                const std::vector<VelmorBlock>& list = *open.back().first;
                // The position is moved on before a deeper quote is pushed, because emplace_back
                // may move the entries of the stack and leave this reference dangling. The list
                // itself lies in the document and stays where it is.
                std::size_t& next = open.back().second;
                if (next == list.size()) {
                    open.pop_back();
                    continue;
                }
                const VelmorBlock& deeper = list[next++];
                if (const auto* q = deeper.as<VelmorBlock::Quote>()) {
                    // The inner list is finished before the outer one goes on, which keeps
                    // document order: A, a quote holding B, then C gives A, B, C.
                    open.emplace_back(&q->blocks, 0);
                } else if (!addChild(deeper)) {
                    // Leaves only the walk; the m_quoteCut that addChild has just set ends the
                    // loop around it.
                    break;
                }
            }
        }
        auto* column = new QWidget(this);
        // The child views were made with this view as parent; setting the layout moves them under
        // the column.
        column->setLayout(inner);
        inner->setContentsMargins(0, 0, 0, 0);
        row->addWidget(column, 1);
        layout->addLayout(row);
        // A quote that was handed a room lies inside another and leaves the sentence to the
        // outermost, so it appears once.
        if (m_quoteCut && !options.quoteRoom) {
            QLabel* said =
                inkLabel("This quote is too long to show whole here, so Velmor shows its beginning.",
                         systemFont(11.5), dim(VelmorInk::faint()), true, this);
            said->setObjectName("quoteCut");
            layout->addWidget(said);
        }
    } else if (const auto* table = block.as<VelmorBlock::Table>()) {
        const std::size_t most = options.tableCells
                                     ? std::min(*options.tableCells, VelmorTableView::kMostCells)
                                     : VelmorTableView::kMostCells;
        if (VelmorTableView::shownColumns(*table, most) > 0) {
            auto* view = new VelmorTableView(*table, options.selectable, most, opacity);
            connect(view, &VelmorTableView::linkActivated, this, &VelmorBlockView::linkActivated);
            // Does for the cells what adopt does for other texts, with a tab between them. Their
            // links come through the table view's own signal.
            for (VelmorTextView* cell : view->cells()) {
                if (!m_plain.isEmpty()) m_plain += QLatin1Char('\t');
                m_plain += cell->plainText();
                m_cutFrom = std::max(m_cutFrom, cell->cutFrom());
            }
            // Charges the cells really built to the count shared by the document's tables. The min
            // keeps the unsigned count from wrapping past 0.
            if (options.tableCells)
                *options.tableCells -= std::min(*options.tableCells, view->cells().size());
            auto* scroll = new VelmorSideScroll(view, this);
            scroll->setObjectName("tableScroll");
            layout->addWidget(scroll);
        }
        if (const auto cut = VelmorTableView::cutSentence(*table, most)) {
            QLabel* said =
                inkLabel(QString::fromStdString(*cut), systemFont(11.5), dim(VelmorInk::faint()), true, this);
            said->setObjectName("tableCut");
            layout->addWidget(said);
        }
    } else {
        // Any kind not matched above ends here and is drawn as a rule.
        layout->addSpacing(4);
        auto* rule = new Fill(dim(white(0.10)), this);
        rule->setObjectName("rule");
        rule->setFixedHeight(1);
        layout->addWidget(rule);
        layout->addSpacing(4);
    }
    // Still 0 when no text here was cut. A quote does not take this length over from its children,
    // since each child view adds the sentence under its own text.
    if (m_cutFrom > 0) {
        const QLocale english(QLocale::English);
        const QString sentence = "This text is too long to show whole here, so Velmor shows its first " +
                                 english.toString(VelmorTextView::kMostChars) + " of its " +
                                 english.toString(m_cutFrom) + " characters.";
        QLabel* said = inkLabel(sentence, systemFont(11.5), dim(VelmorInk::faint()), true, this);
        said->setObjectName("textCut");
        layout->addWidget(said);
    }
}

// Works from the block alone, without building anything. A paragraph of 80 characters costs 500,
// and a quote holding two of them 420 + 1000 = 1420.
std::size_t VelmorBlockView::cost(const VelmorBlock& block) {
    if (const auto* h = block.as<VelmorBlock::Heading>()) return kViewCost + h->text.chars.size();
    if (const auto* p = block.as<VelmorBlock::Paragraph>()) return kViewCost + p->text.chars.size();
    if (const auto* i = block.as<VelmorBlock::Item>()) return kViewCost + i->text.chars.size();
    if (const auto* c = block.as<VelmorBlock::Code>()) return kViewCost + c->code.size();
    if (const auto* q = block.as<VelmorBlock::Quote>()) {
        std::size_t held = 0;
        for (const VelmorBlock& child : q->blocks) {
            held += cost(child);
            // Stops adding as soon as the cap is reached, since more children could not change the
            // result.
            if (held >= kQuoteRoom) break;
        }
        return kViewCost + std::min(held, kQuoteRoom);
    }
    if (const auto* t = block.as<VelmorBlock::Table>()) {
        // The header counts as a row: 3 columns and 4 rows make 15 cells and cost 6300. Only the
        // number of cells counts, not the length of their texts, and it is capped before it is
        // multiplied.
        const std::size_t cells = t->header.size() * (t->rows.size() + 1);
        return kViewCost * std::min(cells, VelmorTableView::kMostCells);
    }
    return kViewCost;
}

QString VelmorBlockView::plainText() const {
    return m_plain;
}

}  // namespace velmor
