/*
 * Builds the widgets of chat rows from plain strings, each owned by the parent passed in. A bubble
 * gets its text through foldedStart and, when something was cut, is wrapped in a column with a
 * toggle that keeps both the short and the whole text. The AI's words go through dash removal and
 * the Markdown parser into a document view, while the menu's copy action hands on the stored text
 * unchanged. The functions share no state, and an absent callback or select model just makes its
 * click do nothing.
 */
#include "Velmor/chatview/VelmorChatRows.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorDash.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor::VelmorChatRows {
namespace {

// A 6 by 6 pixel mark. Its colour follows m_working, which is set only in the constructor, so
// showing the other state takes a new Dot.
class Dot : public QWidget {
public:
    Dot(bool working, QWidget* parent) : QWidget(parent), m_working(working) { setFixedSize(6, 6); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_working ? VelmorInk::working() : VelmorInk::faint());
        p.drawEllipse(rect());
    }

private:
    bool m_working;
};

class Bubble : public QFrame {
public:
    using QFrame::QFrame;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1 pixel pen is centred on its path, so the rectangle is pulled in by half a pixel per
        // side: a bubble 100 wide is outlined from 0.5 to 99.5 and the stroke stays inside the
        // widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(VelmorInk::withAlpha(Qt::white, 0.1), 1));
        p.setBrush(VelmorInk::withAlpha(Qt::white, 0.06));
        p.drawRoundedRect(r, 14, 14);
    }
};

}  // namespace

// The actions belong to the row and capture their own copies of the text and callback. The select
// model is captured as a bare pointer, so it has to outlive the row's menu. Call this once per
// row, since a second call adds a second pair of actions.
void addMessageMenu(QWidget* row, const MessageActions& actions, VelmorSelectText::Shown message) {
    auto* copy = new QAction(QStringLiteral("Copy"), row);
    QObject::connect(copy, &QAction::triggered, row, [copyText = actions.copy, text = message.text] {
        // The stored text, dashes and all.
        if (copyText) copyText(text);
    });
    auto* select = new QAction(QStringLiteral("Select text"), row);
    QObject::connect(select, &QAction::triggered, row, [model = actions.select, message] {
        if (model) model->show(message);
    });
    row->addAction(copy);
    row->addAction(select);
    // With no text there is nothing to copy, so the row opens no menu and Qt leaves the right
    // click to the parent widget.
    row->setContextMenuPolicy(message.text.empty() ? Qt::NoContextMenu : Qt::ActionsContextMenu);
}

// Cuts at the line limit or the size limit, whichever comes first. The size is counted in bytes of
// UTF-8, so text with accents or emoji folds after fewer visible characters than kFoldChars.
std::string foldedStart(const std::string& text) {
    int lines = 1;
    std::size_t cut = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && ++lines > kFoldLines) {
            cut = i;
            break;
        }
    }
    if (cut == text.size() && text.size() <= static_cast<std::size_t>(kFoldChars)) return text;
    // If a two-byte letter sits at bytes 1999 and 2000, the cut at 2000 would split it; the loop
    // below steps back to 1999 and leaves the letter out.
    cut = std::min(cut, static_cast<std::size_t>(kFoldChars));
    // Not inside a character: back to the start of a UTF-8 sequence.
    while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    std::string start = text.substr(0, cut);
    while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.pop_back();
    return start + "\u2026";
}

QWidget* bubble(const std::string& text, QWidget* parent) {
    auto* frame = new Bubble(parent);
    frame->setObjectName(QStringLiteral("bubble"));
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(15, 8, 15, 8);
    const std::string start = foldedStart(text);
    auto* label = inkLabel(QString::fromStdString(start), systemFont(13), VelmorInk::title(), kQuiet, frame);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    l->addWidget(label);
    frame->setMaximumWidth(kMaxWidth);
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    // Equal strings mean there is nothing more to show, so the bare bubble is returned without a
    // toggle.
    if (start == text) return frame;
    // A long message: its start, and a link under the bubble that shows it all (and folds it again).
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("foldedBubble"));
    box->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The frame was created under the caller's parent; from here the box owns it, so deleting the
    // box removes bubble and link together.
    frame->setParent(box);
    column->addWidget(frame, 0, Qt::AlignRight);
    auto* more = new QToolButton(box);
    more->setObjectName(QStringLiteral("showAll"));
    more->setText(QStringLiteral("Show all"));
    more->setAutoRaise(true);
    more->setCursor(Qt::PointingHandCursor);
    more->setFont(systemFont(12, QFont::Medium));
    more->setStyleSheet(
        QStringLiteral("QToolButton{border:none;padding:2px 8px;background:transparent;color:%1;}"
                       "QToolButton:hover{color:%2;}")
            .arg(VelmorInk::soft().name(), VelmorInk::title().name()));
    column->addWidget(more, 0, Qt::AlignRight);
    const QString whole = QString::fromStdString(text);
    const QString folded = QString::fromStdString(start);
    // The button's caption is the only record of whether the text is open, so a changed caption
    // has to be changed in this comparison too.
    QObject::connect(more, &QToolButton::clicked, label, [label, more, whole, folded] {
        const bool open = more->text() == QStringLiteral("Show all");
        label->setText(open ? whole : folded);
        more->setText(open ? QStringLiteral("Show less") : QStringLiteral("Show all"));
    });
    return box;
}

QWidget* speaker(bool working, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Dot(working, w), 0, Qt::AlignVCenter);
    auto* name =
        inkLabel(QStringLiteral("Velmor"), systemFont(11.5, QFont::Medium), VelmorInk::faint(), kQuiet, w);
    row->addWidget(name);
    row->addStretch(1);
    w->setAccessibleName(QString());
    return w;
}

// Dashes are removed before parsing, so the view never sees the stored form. An empty link
// callback leaves link clicks unanswered.
VelmorDocumentView* words(const std::string& text, std::optional<std::string> fresh,
                          const std::function<void(const QString&)>& link, QWidget* parent) {
    VelmorDocumentView::Options options;
    options.compact = true;
    options.selectable = false;
    options.fresh = std::move(fresh);
    auto* view =
        new VelmorDocumentView(VelmorMarkdown::parse(VelmorDash::undashed(text), {}, true), options, parent);
    view->setMaximumWidth(kMaxWidth + 2 * VelmorDocumentView::kHighlightReach);
    if (link) QObject::connect(view, &VelmorDocumentView::linkActivated, view, link);
    return view;
}

QToolButton* underlined(const QString& text, double points, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    QFont f = systemFont(points);
    f.setUnderline(true);
    b->setFont(f);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;background:transparent;color:%1;}"
                                    "QToolButton:disabled{color:%2;}")
                         .arg(VelmorInk::css(VelmorInk::withAlpha(VelmorInk::title(), 0.8)),
                              VelmorInk::css(VelmorInk::faint())));
    return b;
}

}  // namespace velmor::VelmorChatRows
