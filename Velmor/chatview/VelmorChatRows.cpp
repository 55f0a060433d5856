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
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor::VelmorChatRows {
namespace {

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
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(VelmorInk::withAlpha(Qt::white, 0.1), 1));
        p.setBrush(VelmorInk::withAlpha(Qt::white, 0.06));
        p.drawRoundedRect(r, 14, 14);
    }
};

}  // namespace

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
    row->setContextMenuPolicy(message.text.empty() ? Qt::NoContextMenu : Qt::ActionsContextMenu);
}

QWidget* bubble(const std::string& text, QWidget* parent) {
    auto* frame = new Bubble(parent);
    auto* l = new QVBoxLayout(frame);
    l->setContentsMargins(15, 8, 15, 8);
    auto* label = quiet(QString::fromStdString(text), 13, VelmorInk::title(), frame);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    l->addWidget(label);
    frame->setMaximumWidth(kMaxWidth);
    frame->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return frame;
}

QWidget* speaker(bool working, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(new Dot(working, w), 0, Qt::AlignVCenter);
    auto* name = quiet(QStringLiteral("Velmor"), 11.5, VelmorInk::faint(), w);
    name->setFont(systemFont(11.5, QFont::Medium));
    row->addWidget(name);
    row->addStretch(1);
    w->setAccessibleName(QString());
    return w;
}

QLabel* quiet(const QString& text, double points, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setWordWrap(true);
    l->setFont(systemFont(points));
    l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(colour.name()));
    l->setMaximumWidth(kMaxWidth);
    return l;
}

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
