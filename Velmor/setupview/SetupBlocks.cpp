#include "Velmor/setupview/SetupBlocks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor::setupblocks {

namespace {
QLabel* label(const QString& text, double points, const char* hex, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);  // outside text is never markup
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPixelSize(qRound(points));
    l->setFont(f);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colorFromHex(hex));
    l->setPalette(p);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

QWidget* marked(const QString& text, const char* mark, const char* hex, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    h->addWidget(label(QString::fromUtf8(mark), 13, hex, row), 0, Qt::AlignTop);
    h->addWidget(label(text, 12.5, "#DDD7CC", row), 1);
    return row;
}
}  // namespace

QLabel* para(const QString& text, QWidget* parent) {
    return label(text, 13.5, "#ECE6DC", parent);
}

QLabel* note(const QString& text, QWidget* parent) {
    return label(text, 12, "#A39D92", parent);
}

QWidget* warn(const QString& text, QWidget* parent) {
    return marked(text, "!", "#F5A524", parent);
}

QWidget* ok(const QString& text, QWidget* parent) {
    return marked(text, "✓", "#7BD88F", parent);
}

QLabel* small(const QString& text, QWidget* parent) {
    return label(text, 11, "#857F75", parent);
}

QWidget* buttons(const QString& main, std::function<void()> run, bool enabled, const QString& skipTitle,
                 std::function<void()> skip, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 6, 0, 0);
    h->setSpacing(10);
    if (!main.isEmpty()) h->addWidget(new VelmorSetupButton(main, {}, true, enabled, std::move(run), row));
    if (skip) h->addWidget(new VelmorSetupButton(skipTitle, {}, false, true, std::move(skip), row));
    h->addStretch(1);
    return row;
}

QWidget* field(const QString& text, QLineEdit** edit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(5);
    v->addWidget(label(text, 12, "#B8B2A7", box));
    *edit = new QLineEdit(box);
    (*edit)->setMaxLength(4000);
    v->addWidget(*edit);
    return box;
}

}  // namespace velmor::setupblocks
