#include "Velmor/docsview/VelmorTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "Velmor/docsview/VelmorInlineStyle.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

VelmorTextView::VelmorTextView(const VelmorText& text, const Look& look, bool selectable, QWidget* parent)
    : QTextEdit(parent), m_wrap(look.wrap) {
    setReadOnly(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(look.wrap ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
    setAcceptRichText(false);
    setUndoRedoEnabled(false);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                                             Qt::LinksAccessibleByMouse
                                       : Qt::LinksAccessibleByMouse);
    // See-through without a style sheet: a sheet of its own gave each text view a style to
    // resolve and polish, which in a table of two hundred cells was most of the table's cost.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The viewport takes the room the frame left at once: the first layout of the text is at its
    // width, and a long word laid out two points narrower cost several times as much.
    setViewportMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    QTextDocument* doc = document();
    doc->setDocumentMargin(0);
    doc->setDefaultFont(look.font);
    QTextCursor cursor(doc);
    QTextBlockFormat block;
    block.setAlignment(look.align);
    if (look.lineSpacing > 0) block.setLineHeight(look.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    cursor.setBlockFormat(block);
    QTextCharFormat base;
    base.setFont(look.font, QTextCharFormat::FontPropertiesAll);
    base.setForeground(look.color);
    qsizetype shown = 0, total = 0;
    for (const VelmorRun& run : text.runs) {
        QTextCharFormat format = VelmorInlineStyle::apply(base, run, look.size);
        if (look.opacity < 1) {
            format.setForeground(VelmorInk::withAlpha(format.foreground().color(), look.opacity));
            if (format.background().style() != Qt::NoBrush)
                format.setBackground(VelmorInk::withAlpha(format.background().color(), look.opacity));
        }
        // Line breaks inside a run start new blocks with the same block format.
        QString chars = QString::fromUtf8(text.of(run).data(), static_cast<qsizetype>(run.end - run.start));
        total += chars.size();
        if (shown == kMostChars) continue;
        if (shown + chars.size() > kMostChars) {
            qsizetype keep = kMostChars - shown;
            if (keep > 0 && chars.at(keep - 1).isHighSurrogate()) --keep;
            chars.truncate(keep);
            shown = kMostChars;
        } else {
            shown += chars.size();
        }
        const QStringList parts = chars.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            if (i > 0) cursor.insertBlock(block, format);
            if (!parts[i].isEmpty()) cursor.insertText(parts[i], format);
        }
    }
    if (total > shown) m_cutFrom = total;
    // Qt lays a word wider than the line out again for each line it could break at: a paragraph
    // holding one word of tens of thousands of letters took seconds. Breaking anywhere lays it
    // out once; a text without such a word keeps its word boundaries.
    if (look.wrap && hasLongWord(doc->toPlainText())) setWordWrapMode(QTextOption::WrapAnywhere);
    // The shaped glyphs are kept with each line: otherwise every paint shapes the text again, and a
    // reply growing under a still view paints it forty times a second.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) b.layout()->setCacheEnabled(true);
    fitHeight();
}

bool VelmorTextView::hasLongWord(const QString& text) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongWord) return true;
    }
    return false;
}

int VelmorTextView::heightAt(int width) const {
    QTextDocument* doc = document();
    // Setting the width lays the whole text out again, even at the same width: a long text, and
    // a nest of layouts that asks again and again, cost seconds.
    if (m_wrap && doc->textWidth() != width) doc->setTextWidth(width);
    return qCeil(doc->size().height());
}

QSize VelmorTextView::sizeHint() const {
    const int w = qCeil(document()->idealWidth());
    return QSize(w, height());
}

QSize VelmorTextView::minimumSizeHint() const {
    return QSize(m_wrap ? 0 : sizeHint().width(), height());
}

void VelmorTextView::fitHeight() {
    int h;
    if (m_wrap) {
        h = heightAt(qMax(1, viewport()->width()));
    } else {
        document()->setTextWidth(-1);
        h = qCeil(document()->size().height());
        setMinimumWidth(qCeil(document()->idealWidth()) + 2);
    }
    if (h != height()) setFixedHeight(h);
}

void VelmorTextView::resizeEvent(QResizeEvent* e) {
    QTextEdit::resizeEvent(e);
    fitHeight();
}

void VelmorTextView::mousePressEvent(QMouseEvent* e) {
    m_pressedLink = anchorAt(e->pos());
    m_pressAt = e->pos();
    QTextEdit::mousePressEvent(e);
}

void VelmorTextView::mouseMoveEvent(QMouseEvent* e) {
    viewport()->setCursor(anchorAt(e->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
    QTextEdit::mouseMoveEvent(e);
}

void VelmorTextView::mouseReleaseEvent(QMouseEvent* e) {
    QTextEdit::mouseReleaseEvent(e);
    const QString link = anchorAt(e->pos());
    // A click, not the end of a selection drag.
    if (e->button() == Qt::LeftButton && !link.isEmpty() && link == m_pressedLink &&
        (e->pos() - m_pressAt).manhattanLength() < 4) {
        emit linkActivated(link);
    }
    m_pressedLink.clear();
}

QVariant VelmorTextView::loadResource(int, const QUrl&) {
    return {};
}

void VelmorTextView::contextMenuEvent(QContextMenuEvent* e) {
    // Only copying: no "copy link location" of the default menu, whose links are not checked.
    // With nothing selected the row around the text keeps its own menu.
    if (!textCursor().hasSelection()) {
        e->ignore();
        return;
    }
    QMenu menu(this);
    menu.addAction(tr("Copy"), this, &QTextEdit::copy);
    menu.exec(e->globalPos());
}

void VelmorTextView::wheelEvent(QWheelEvent* e) {
    // The page scrolls, not the text.
    if (m_wrap) {
        e->ignore();
        return;
    }
    QTextEdit::wheelEvent(e);
}

}  // namespace velmor
