#include "Velmor/docsview/VelmorDocumentView.h"

#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "Velmor/docsview/VelmorBlockView.h"
#include "Velmor/docsview/VelmorTableView.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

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

// A strip at the end of what is built: being painted means it is in view, so more is wanted.
class MoreStrip : public QWidget {
public:
    MoreStrip(std::function<void()> shown, QWidget* parent) : QWidget(parent), m_shown(std::move(shown)) {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { m_shown(); }

private:
    std::function<void()> m_shown;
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
    : QWidget(parent), m_options(options), m_tableCells(VelmorTableView::kMostCells) {
    setObjectName("documentView");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    if (const std::optional<std::string> meta = doc.metaLine()) {
        m_meta = inkLabel(
            QString::fromStdString(*meta), systemFont(11), VelmorInk::faint(),
            InkLabel{.wrap = true, .selectable = options.selectable, .yields = true, .name = "metaLine"},
            this);
        m_meta->setContentsMargins(kHighlightReach, 0, kHighlightReach, 0);
        m_column->addWidget(m_meta);
        m_column->addSpacing(6);
    }
    m_column->addStretch(1);
    buildBatch(doc.blocks);
    if (m_built < doc.blocks.size()) {
        // The host's document may go once the view is made; the rest is kept for later batches.
        m_blocks = doc.blocks;
        m_more = new MoreStrip([this] { buildMoreLater(); }, this);
        m_column->insertWidget(m_column->count() - 1, m_more);
    }
}

void VelmorDocumentView::buildBatch(const std::vector<VelmorBlock>& blocks) {
    // Blocks go above the strip that asks for more, or above the closing stretch.
    const auto at = [this] { return m_more ? m_column->indexOf(m_more) : m_column->count() - 1; };
    std::size_t spent = 0;
    const std::size_t first = m_built;
    while (m_built < blocks.size() && (m_built == first || spent < kBatchChars)) {
        const std::size_t offset = m_built++;
        const VelmorBlock& block = blocks[offset];
        spent += VelmorBlockView::cost(block);
        if (offset > 0) m_column->insertSpacing(at(), gap(block, blocks[offset - 1], m_options.compact));
        VelmorBlockView::Options blockOptions{.compact = m_options.compact,
                                              .selectable = m_options.selectable,
                                              .isNew = m_options.isNew,
                                              .tableCells = &m_tableCells};
        if (m_options.fresh)
            blockOptions.fadeKey = m_options.fresh->substr(0, 36) + "-" + std::to_string(offset);
        auto* frame = new BlockFrame(this);
        frame->setProperty("blockId", block.id);
        frame->setLit(m_highlight == block.id);
        // Blocks keep their natural height; spare room goes below the last one.
        frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* inset = new QVBoxLayout(frame);
        inset->setContentsMargins(kHighlightReach, 2, kHighlightReach, 2);
        auto* view = new VelmorBlockView(block, blockOptions, frame);
        inset->addWidget(view);
        connect(view, &VelmorBlockView::linkActivated, this, &VelmorDocumentView::linkActivated);
        m_column->insertWidget(at(), frame);
        m_frames[block.id] = frame;
        m_views[block.id] = view;
    }
    if (m_more && m_built == blocks.size()) {
        delete m_more;
        m_more = nullptr;
        m_blocks.clear();
    }
}

void VelmorDocumentView::buildMoreLater() {
    // Never while painting: the batch changes the layout; the strip, if still in view once it is
    // built, is painted again and asks for the next.
    if (m_morePending) return;
    m_morePending = true;
    QTimer::singleShot(0, this, [this] {
        m_morePending = false;
        if (m_more) buildBatch(m_blocks);
    });
}

void VelmorDocumentView::buildUpTo(int id) {
    // Top-level ids grow in document order: an id below the next block's is built already or is
    // no top-level block at all.
    while (m_more && !m_frames.contains(id) && m_blocks[m_built].id <= id) buildBatch(m_blocks);
}

void VelmorDocumentView::setHighlight(std::optional<int> id) {
    m_highlight = id;
    for (auto& [blockId, frame] : m_frames) static_cast<BlockFrame*>(frame)->setLit(id == blockId);
}

QWidget* VelmorDocumentView::blockWidget(int id) {
    buildUpTo(id);
    const auto it = m_frames.find(id);
    return it == m_frames.end() ? nullptr : it->second;
}

VelmorBlockView* VelmorDocumentView::blockView(int id) {
    buildUpTo(id);
    const auto it = m_views.find(id);
    return it == m_views.end() ? nullptr : it->second;
}

}  // namespace velmor
