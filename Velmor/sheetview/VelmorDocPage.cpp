#include "Velmor/sheetview/VelmorDocPage.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/sheetview/VelmorRememberedScroll.h"

namespace velmor {

namespace {

QString blockStyle(const VelmorDoc::Block& b, bool lit) {
    QString style;
    switch (b.kind) {
        case VelmorDoc::Kind::Heading:
            style = QString("color:#F4EFE6; font-weight:700; font-size:%1px;")
                        .arg(b.level <= 1   ? 20
                             : b.level == 2 ? 16
                                            : 14);
            break;
        case VelmorDoc::Kind::Code:
            style =
                "color:#D6D0C5; font-family:monospace; font-size:12px; background:rgba(255,255,255,0.05); "
                "padding:8px;";
            break;
        case VelmorDoc::Kind::Quote:
            style = "color:#A39D92; font-size:13px; border-left:2px solid #4E4A43; padding-left:10px;";
            break;
        default:
            style = "color:#D6D0C5; font-size:13px;";
            break;
    }
    if (lit) {
        style += " background:rgba(245,165,36,0.18);";
    }
    return style;
}

}  // namespace

VelmorDocPage::VelmorDocPage(VelmorSheetModel& model, const VelmorSheetModel::Shown& shown,
                             std::function<void(const VelmorPlaces::Place&)> allowPlace, QWidget* parent)
    : QWidget(parent), m_model(model) {
    setObjectName("docPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (shown.doc) {
        m_scroll = new VelmorRememberedScroll(model, shown.index, !shown.scrollTarget, this);
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(26, 20, 26, 20);
        column->setSpacing(10);
        for (const VelmorDoc::Block& b : shown.doc->blocks) {
            if (b.kind == VelmorDoc::Kind::Rule) {
                auto* rule = new QWidget(content);
                rule->setFixedHeight(1);
                rule->setStyleSheet("background:rgba(255,255,255,0.08);");
                column->addWidget(rule);
                continue;
            }
            auto* label = new QLabel(content);
            label->setTextFormat(Qt::PlainText);
            label->setWordWrap(true);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            label->setText(QString::fromStdString(b.text));
            label->setMaximumWidth(760);
            label->setProperty("blockId", b.id);
            column->addWidget(label);
            m_blocks[b.id] = label;
            m_kinds[b.id] = b;
        }
        column->addStretch(1);
        m_scroll->setWidget(content);
        outer->addWidget(m_scroll);
        lightUp();
        connect(&m_model, &VelmorSheetModel::highlightChanged, this, &VelmorDocPage::lightUp);
        if (shown.scrollTarget) {
            QPointer<VelmorDocPage> self(this);
            const int target = *shown.scrollTarget;
            QTimer::singleShot(0, this, [self, target] {
                if (!self) return;
                QLabel* label = self->blockLabel(target);
                if (!label) return;
                // The block lands three tenths from the top.
                const int y = label->y() - static_cast<int>(self->m_scroll->viewport()->height() * 0.3);
                self->m_scroll->verticalScrollBar()->setValue(std::max(0, y));
            });
        }
        return;
    }
    outer->addStretch(1);
    m_problem = new QLabel(this);
    m_problem->setObjectName("problemLine");
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setAlignment(Qt::AlignCenter);
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet("color:#857F75; font-size:12px;");
    if (!shown.allow) {
        m_problem->setText(QString::fromStdString(shown.problem.value_or("Nothing open")));
        outer->addWidget(m_problem);
    } else {
        m_problem->setText(
            QString::fromStdString(shown.problem.value_or("Velmor can't see this folder yet.")));
        outer->addWidget(m_problem);
        auto* allow = new QPushButton("Allow\u2026", this);
        allow->setObjectName("allowPlace");
        allow->setCursor(Qt::PointingHandCursor);
        allow->setStyleSheet(
            "QPushButton { color:#F4EFE6; font-size:12px; padding:4px 12px; border:none;"
            " border-radius:6px; background:rgba(255,255,255,0.10); }");
        const VelmorPlaces::Place place = *shown.allow;
        connect(allow, &QPushButton::clicked, this, [allowPlace, place] {
            if (allowPlace) allowPlace(place);
        });
        outer->addWidget(allow, 0, Qt::AlignHCenter);
    }
    outer->addStretch(1);
}

QLabel* VelmorDocPage::blockLabel(int id) const {
    const auto it = m_blocks.find(id);
    return it == m_blocks.end() ? nullptr : it->second;
}

QString VelmorDocPage::problemText() const {
    return m_problem ? m_problem->text() : QString();
}

void VelmorDocPage::lightUp() {
    for (const auto& [id, b] : m_kinds) {
        m_blocks.at(id)->setStyleSheet(blockStyle(b, m_model.highlight() == id));
    }
}

}  // namespace velmor
