#include "Velmor/docsview/VelmorDocumentView.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/docsview/VelmorBlockView.h"
#include "Velmor/docsview/VelmorTableView.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

namespace {

// A block with its inset, lit behind the text when highlighted.
class BlockFrame : public QWidget {
public:
    explicit BlockFrame(QWidget* parent) : QWidget(parent) {}
    void setLit(bool lit) {
        if (lit == m_lit) return;
        m_lit = lit;
        update();
    }
    bool lit() const { return m_lit; }

protected:
    void paintEvent(QPaintEvent*) override {
        if (m_lit) QPainter(this).fillRect(rect(), QColor(0xF5, 0xA5, 0x24, qRound(255 * 0.18)));
    }

private:
    bool m_lit = false;
};

}  // namespace

int VelmorDocumentView::gap(const VelmorBlock& before, const VelmorBlock& after, bool compact) {
    if (const auto* h = before.as<VelmorBlock::Heading>()) {
        if (compact) return 12;
        return h->level <= 2 ? 20 : 14;
    }
    if (after.as<VelmorBlock::Heading>()) return 6;
    if (before.as<VelmorBlock::Item>() && after.as<VelmorBlock::Item>()) return 2;
    return 10;
}

VelmorDocumentView::VelmorDocumentView(const VelmorDoc& doc, const Options& options, QWidget* parent)
    : QWidget(parent) {
    setObjectName("documentView");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (const std::optional<std::string> meta = doc.metaLine()) {
        m_meta = new QLabel(this);
        m_meta->setObjectName("metaLine");
        m_meta->setTextFormat(Qt::PlainText);
        m_meta->setText(QString::fromStdString(*meta));
        m_meta->setFont(systemFont(11));
        m_meta->setStyleSheet("color:#857F75;");
        m_meta->setWordWrap(true);
        m_meta->setContentsMargins(kHighlightReach, 0, kHighlightReach, 0);
        if (options.selectable) m_meta->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_meta);
        column->addSpacing(6);
    }
    // The document's tables share one bound on their cells.
    std::size_t tableCells = VelmorTableView::kMostCells;
    for (std::size_t offset = 0; offset < doc.blocks.size(); ++offset) {
        const VelmorBlock& block = doc.blocks[offset];
        if (offset > 0) column->addSpacing(gap(block, doc.blocks[offset - 1], options.compact));
        VelmorBlockView::Options blockOptions{.compact = options.compact,
                                              .selectable = options.selectable,
                                              .isNew = options.isNew,
                                              .tableCells = &tableCells};
        if (options.fresh) blockOptions.fadeKey = options.fresh->substr(0, 36) + "-" + std::to_string(offset);
        auto* frame = new BlockFrame(this);
        frame->setProperty("blockId", block.id);
        // Blocks keep their natural height; spare room goes below the last one.
        frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* inset = new QVBoxLayout(frame);
        inset->setContentsMargins(kHighlightReach, 2, kHighlightReach, 2);
        auto* view = new VelmorBlockView(block, blockOptions, frame);
        inset->addWidget(view);
        connect(view, &VelmorBlockView::linkActivated, this, &VelmorDocumentView::linkActivated);
        column->addWidget(frame);
        m_frames[block.id] = frame;
        m_views[block.id] = view;
    }
    column->addStretch(1);
}

void VelmorDocumentView::setHighlight(std::optional<int> id) {
    m_highlight = id;
    for (auto& [blockId, frame] : m_frames) static_cast<BlockFrame*>(frame)->setLit(id == blockId);
}

QWidget* VelmorDocumentView::blockWidget(int id) const {
    const auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : it->second;
}

VelmorBlockView* VelmorDocumentView::blockView(int id) const {
    const auto it = m_views.find(id);
    return it == m_views.end() ? nullptr : it->second;
}

}  // namespace velmor
