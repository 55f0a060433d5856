#include "Velmor/chatview/VelmorChatTrail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <chrono>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

const QColor kFaint("#857F75");
const QColor kStep("#A39D92");
const QColor kFailed("#F4505E");
const QColor kDone("#6A655D");

QString symbolOf(const VelmorChatStep& s) {
    if (s.failed) return QStringLiteral("xmark");
    switch (s.kind) {
        case VelmorToolKind::Read:
            return QStringLiteral("doc.text");
        case VelmorToolKind::Run:
            return QStringLiteral("terminal");
        case VelmorToolKind::Search:
            return QStringLiteral("magnifyingglass");
        case VelmorToolKind::Edit:
            return QStringLiteral("pencil");
        case VelmorToolKind::Skill:
            return QStringLiteral("wand.and.stars");
        case VelmorToolKind::Web:
            return QStringLiteral("globe");
        case VelmorToolKind::Other:
            break;
    }
    return QStringLiteral("sparkle");
}

QLabel* text(const QString& t, double points, const QColor& c, QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
    l->setFont(systemFont(points));
    l->setStyleSheet(QStringLiteral("color:%1;background:transparent;").arg(c.name(QColor::HexArgb)));
    return l;
}

QWidget* row(const VelmorChatStep& s, bool live, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(19);
    w->setMaximumWidth(520);
    setPlainToolTip(w, QString::fromStdString(s.detail));
    auto* r = new QHBoxLayout(w);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(7);
    const bool current = live && s.running();
    QColor iconColour = s.failed ? kFailed : QColor(toolKindColour(s.kind));
    if (!s.failed && !current) iconColour.setAlphaF(0.7);
    auto* icon = new QLabel(w);
    icon->setFixedSize(14, 13);
    icon->setPixmap(VelmorSymbols::pixmap(symbolOf(s), 10, iconColour, 2.0));
    r->addWidget(icon);
    QColor sentence = s.failed ? kFailed : kStep;
    if (s.failed) sentence.setAlphaF(0.85);
    auto* words = text(QString::fromStdString(s.text), 12, current ? QColor("#F4EFE6") : sentence, w);
    words->setFont(systemFont(12, QFont::Medium));
    r->addWidget(words, 1);
    if (!s.running()) {
        QString end = s.failed ? QStringLiteral("✕") : QStringLiteral("✓");
        if (s.id.rfind("old-", 0) != 0 && s.ended) {
            const double secs = std::chrono::duration<double>(*s.ended - s.started).count();
            end += QStringLiteral(" ") + QString::fromStdString(VelmorChatStep::format(secs));
        }
        r->addWidget(text(end, 10.5, s.failed ? kFailed : kDone, w));
    }
    w->setAccessibleName(QString::fromStdString(s.text));
    return w;
}

}  // namespace

VelmorChatTrail::VelmorChatTrail(QWidget* parent) : QWidget(parent) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

QString VelmorChatTrail::earlier(std::size_t hidden) {
    return QStringLiteral("%1 earlier step%2").arg(hidden).arg(hidden == 1 ? "" : "s");
}

void VelmorChatTrail::set(std::vector<VelmorChatStep> steps, bool running, std::optional<QString> took) {
    if (steps == m_steps && running == m_running && took == m_took) return;
    m_steps = std::move(steps);
    m_running = running;
    m_took = std::move(took);
    rebuild();
}

void VelmorChatTrail::toggle() {
    m_unfolded = !m_unfolded;
    rebuild();
}

void VelmorChatTrail::rebuild() {
    m_fold = nullptr;
    while (auto* item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    setVisible(!m_steps.empty());
    if (m_steps.empty()) return;
    if (!m_running) {
        m_fold = new QToolButton(this);
        m_fold->setAutoRaise(true);
        m_fold->setCursor(Qt::PointingHandCursor);
        m_fold->setStyleSheet(
            QStringLiteral("QToolButton{border:none;color:#857F75;background:transparent;}"));
        m_fold->setFont(systemFont(11));
        QString label;
        if (m_took) label = *m_took + QStringLiteral("  ·  ");
        label += (m_unfolded ? QStringLiteral("▾ ") : QStringLiteral("› ")) +
                 QString::fromStdString(VelmorChatStep::foldLine(m_steps));
        const bool anyFailed = std::any_of(m_steps.begin(), m_steps.end(), [](auto& s) { return s.failed; });
        if (anyFailed) label += QStringLiteral("  ●");
        m_fold->setText(label);
        QStringList details;
        for (const auto& s : m_steps) details << QString::fromStdString(s.detail);
        setPlainToolTip(m_fold, m_unfolded ? QStringLiteral("Fold the steps") : details.join('\n'));
        m_fold->setAccessibleName(label);
        connect(m_fold, &QToolButton::clicked, this, &VelmorChatTrail::toggle);
        m_column->addWidget(m_fold, 0, Qt::AlignLeft);
        if (!m_unfolded) return;
        m_column->addSpacing(3);
    }
    std::size_t first = 0;
    if (m_running && m_steps.size() > kLiveRows) {
        first = m_steps.size() - kLiveRows;
        auto* count = text(earlier(first), 11, kFaint, this);
        count->setContentsMargins(20, 0, 0, 0);
        count->setFixedHeight(19);
        m_column->addWidget(count);
    }
    for (std::size_t i = first; i < m_steps.size(); ++i)
        m_column->addWidget(row(m_steps[i], m_running, this));
}

QStringList VelmorChatTrail::shownLines() const {
    QStringList out;
    for (int i = 0; i < m_column->count(); ++i) {
        QWidget* w = m_column->itemAt(i)->widget();
        if (!w) continue;
        if (auto* b = qobject_cast<QToolButton*>(w))
            out << b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            out << l->text();
        else
            out << w->accessibleName();
    }
    return out;
}

}  // namespace velmor
