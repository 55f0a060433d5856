/*
 * Turns a message into paragraphs of a QTextDocument. Plain text goes in as one piece with one
 * format, while Markdown is parsed into blocks that addBlock() writes in order, calling itself for
 * quotes and using addInline() for styled runs. All of it passes through one Builder, whose cursor
 * only moves forward and which remembers whether the text ends in a line feed. Blocks close their
 * own paragraph, so one line feed is left over at the end and is dropped last.
 */
#include "Velmor/chatview/VelmorSelectTextStyle.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "Velmor/chat/VelmorDash.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor::VelmorSelectTextStyle {
namespace {

// LineDistanceHeight adds 2 pixels between lines on top of the font's own height, so mixed font
// sizes do not clip.
QTextBlockFormat baseParagraph() {
    QTextBlockFormat f;
    f.setLineHeight(2, QTextBlockFormat::LineDistanceHeight);
    f.setBottomMargin(8);
    return f;
}

// Both arguments are measured from the left edge. The margin holds the wrapped lines and the text
// indent shifts the first line relative to it, so firstLine 18 and wrapped 36 give margin 36 and
// indent -18, a hanging indent.
QTextBlockFormat indented(double firstLine, double wrapped) {
    QTextBlockFormat f = baseParagraph();
    f.setLeftMargin(wrapped);
    f.setTextIndent(firstLine - wrapped);
    return f;
}

QTextCharFormat chars(const QFont& font, const QColor& color) {
    QTextCharFormat f;
    f.setFont(font);
    f.setForeground(color);
    return f;
}

// Appends text paragraph by paragraph: each line feed ends the current paragraph, which takes the
// paragraph format carried by the text that ended it.
class Builder {
public:
    explicit Builder(QTextDocument& document) : m_cursor(&document) {}

    // "a\nb" writes a, opens a paragraph and writes b. An empty text only sets the current
    // paragraph's format and leaves the line feed flag alone.
    void add(const QString& text, const QTextCharFormat& format, const QTextBlockFormat& para) {
        const QStringList lines = text.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // The open paragraph may still carry the format of the block before it, so it is set
            // again before any text goes in.
            m_cursor.setBlockFormat(para);
            if (!lines[i].isEmpty()) m_cursor.insertText(lines[i], format);
            if (i + 1 < lines.size()) lineFeed(para, format);
        }
        // A text ending in a line feed leaves the flag as lineFeed() set it.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n'))) m_endsInLineFeed = false;
    }
    void lineFeed(const QTextBlockFormat& para, const QTextCharFormat& format = {}) {
        m_cursor.setBlockFormat(para);
        // The new paragraph starts with the format of the one it follows; the next add() replaces
        // that.
        m_cursor.insertBlock(para, format);
        m_endsInLineFeed = true;
    }
    // The text's last line feed goes, so the text does not end on an empty paragraph.
    void dropLastLineFeed() {
        // Joins the empty last paragraph to the one before. The flag also keeps this from eating a
        // real character or acting on an empty document.
        if (m_endsInLineFeed) m_cursor.deletePreviousChar();
    }

private:
    QTextCursor m_cursor;
    bool m_endsInLineFeed = false;
};

// Only adds traits: a heading that is already bold stays bold without kStrong.
QFont withTraits(QFont font, bool bold, bool italic) {
    if (bold) font.setWeight(QFont::Bold);
    if (italic) font.setItalic(true);
    return font;
}

void addInline(Builder& out, const VelmorText& text, const QFont& font, const QColor& color,
               const QTextBlockFormat& para) {
    const std::string_view all = text.chars.view();
    for (const VelmorRun run : text.runs) {
        // Run bounds are byte offsets into the UTF-8 text, so the piece is cut before it becomes a
        // QString, whose indexes would differ after any non-ASCII character.
        const QString piece = QString::fromUtf8(all.data() + run.start, qsizetype(run.end - run.start));
        QTextCharFormat f = chars(font, color);
        // Code wins over bold and italic, which are ignored inside it; strikethrough and link
        // colour are applied afterwards and so reach code too.
        if (run.has(velmor::kCode)) {
            f.setFont(monoFont(font.pixelSize() * 0.9));
            f.setForeground(kCodeInk);
            f.setBackground(QColor(255, 255, 255, qRound(0.07 * 255)));
        } else if (run.has(kStrong) || run.has(kEmphasized)) {
            f.setFont(withTraits(font, run.has(kStrong), run.has(kEmphasized)));
        }
        if (run.has(kStrikethrough)) f.setFontStrikeOut(true);
        // Coloured as a link, but nothing in the layer can be clicked.
        if (!run.link.empty()) f.setForeground(kLinkInk);
        out.add(piece, f, para);
    }
}

// indent is the space taken by the enclosing quotes, 0 at the top level.
void addBlock(Builder& out, const VelmorBlock& block, double indent) {
    const QTextBlockFormat para = indented(indent, indent);
    if (const auto* h = block.as<VelmorBlock::Heading>()) {
        const QFont font = h->level <= 2   ? systemFont(15, QFont::Bold)
                           : h->level == 3 ? systemFont(14, QFont::DemiBold)
                                           : systemFont(13.5, QFont::DemiBold);
        addInline(out, h->text, font, kHeading, para);
    } else if (const auto* p = block.as<VelmorBlock::Paragraph>()) {
        addInline(out, p->text, systemFont(13.5), kBody, para);
    } else if (const auto* c = block.as<VelmorBlock::Code>()) {
        QTextCharFormat f = chars(monoFont(12), kBody);
        f.setBackground(QColor(255, 255, 255, qRound(0.03 * 255)));
        out.add(QString::fromUtf8(c->code.data(), qsizetype(c->code.size())), f, para);
    } else if (const auto* item = block.as<VelmorBlock::Item>()) {
        // At depth 1 inside one quote the marker starts at 1 * 18 + 14 = 32 and the words at 50,
        // on the first line and on wrapped ones alike.
        const double first = item->depth * kItemStep + indent;
        QTextBlockFormat itemPara = indented(first, first + kItemStep);
        // Tighter than the 8 of other paragraphs, so a list reads as one group.
        itemPara.setBottomMargin(2);
        // Tab stops count from where the paragraph's first line starts.
        itemPara.setTabPositions({QTextOption::Tab(kItemStep, QTextOption::LeftTab)});
        QString marker = QString::fromUtf8(item->marker.data(), qsizetype(item->marker.size()));
        // Bullets alternate by depth: filled at 0 and 2, hollow at 1 and 3. Other markers, such as
        // numbers, stay as parsed.
        if (marker == QStringLiteral("\u2022") && item->depth % 2 == 1) marker = QStringLiteral("\u25E6");
        out.add(marker + QLatin1Char('\t'), chars(systemFont(13.5), kMarker), itemPara);
        addInline(out, item->text, systemFont(13.5), kBody, itemPara);
        out.lineFeed(itemPara);
        return;
    } else if (const auto* q = block.as<VelmorBlock::Quote>()) {
        // Each level adds 14, so a quote within a quote starts at 28. The inner blocks end their
        // own paragraphs.
        for (const auto& inner : q->blocks) addBlock(out, inner, indent + kQuoteStep);
        return;  // no line feed of its own
    } else if (const auto* t = block.as<VelmorBlock::Table>()) {
        // Stops stand at 150, 300 and so on up to 1800, the same for each row, which is what lines
        // the columns up.
        QTextBlockFormat tablePara = para;
        QList<QTextOption::Tab> stops;
        for (int k = 1; k <= kTableStops; ++k)
            stops << QTextOption::Tab(kTableStop * k, QTextOption::LeftTab);
        tablePara.setTabPositions(stops);
        const QTextCharFormat tab = chars(systemFont(12.5), kBody);
        auto row = [&](const auto& cells, bool header) {
            bool first = true;
            for (const VelmorText& cell : cells) {
                // The tab goes between cells even when one is empty, so later cells keep their
                // column.
                if (!first) out.add(QStringLiteral("\t"), tab, tablePara);
                first = false;
                addInline(out, cell, header ? systemFont(12.5, QFont::DemiBold) : systemFont(12.5),
                          header ? kHeading : kBody, tablePara);
            }
        };
        row(t->header, true);
        for (const auto r : t->rows) {
            // The row before is still open here; the last row is closed after the loop, which also
            // closes a table with only a header.
            out.lineFeed(tablePara);
            row(r, false);
        }
        out.lineFeed(tablePara);
        return;
    }
    // A rule adds nothing but its line feed.
    out.lineFeed(para);
}

}  // namespace

void attributed(QTextDocument& document, const std::string& text, bool formatted) {
    document.clear();
    QTextOption option = document.defaultTextOption();
    option.setTabStopDistance(kTableStop);  // past a table's twelfth stop
    document.setDefaultTextOption(option);
    Builder out(document);
    // Typed text returns before the last line feed is dropped, so line feeds at its end are kept.
    if (!formatted) {
        out.add(QString::fromStdString(text), chars(systemFont(13.5), kBody), baseParagraph());
        return;
    }
    // The AI's words as they are shown everywhere: without en and em dashes.
    const VelmorDoc doc = VelmorMarkdown::parse(VelmorDash::undashed(text), {}, true);
    for (const auto& block : doc.blocks) addBlock(out, block, 0);
    out.dropLastLineFeed();
}

}  // namespace velmor::VelmorSelectTextStyle
