#pragma once
// The one Markdown renderer: the front-matter line, then one block view per block with the gap
// rule between them, the highlighted block lit in amber, each block findable by its id for
// scrolling. Links never open here: a click is reported for the host to sort and follow.
// The view keeps 6 of room on each side for the highlight, so hosts place it 6 further out.
// Blocks are built a batch at a time: the first at once, each next one when the end of what is
// built comes into view (or a block of it is asked for), so no document holds the main thread
// for long whatever its size.

#include <QWidget>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/docs/VelmorDoc.h"
#include "Velmor/docsview/VelmorBlockView.h"

class QLabel;
class QVBoxLayout;

namespace velmor {

class VelmorDocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHighlightReach = 6;
    // What one batch builds at most, in the cost of its blocks (their characters, and a share for
    // each text view): about 120 short blocks, or 50,000 characters.
    static constexpr std::size_t kBatchChars = 50000;
    static constexpr std::size_t kBatchBlocks = kBatchChars / VelmorBlockView::kViewCost + 1;

    struct Options {
        bool compact = false;
        bool selectable = true;
        // The id of a reply still arriving: its new paragraphs fade in.
        std::optional<std::string> fresh;
        // Whether a fade key is new (the chat's record of seen keys).
        std::function<bool(const std::string&)> isNew;
    };

    VelmorDocumentView(const VelmorDoc& doc, const Options& options, QWidget* parent = nullptr);

    static int gap(const VelmorBlock& before, const VelmorBlock& after, bool compact);

    void setHighlight(std::optional<int> id);
    std::optional<int> highlight() const { return m_highlight; }
    // The top-level block view of a block id, or null; builds the blocks up to it first.
    QWidget* blockWidget(int id);
    VelmorBlockView* blockView(int id);
    QLabel* metaLabel() const { return m_meta; }
    // How many of the document's top-level blocks are built so far.
    std::size_t builtBlocks() const { return m_built; }

signals:
    void linkActivated(const QString& link);

private:
    void buildBatch(const std::vector<VelmorBlock>& blocks);
    void buildUpTo(int id);
    void buildMoreLater();

    Options m_options;
    QVBoxLayout* m_column = nullptr;
    // The document's blocks while some are not built yet, for the later batches; empty after.
    std::vector<VelmorBlock> m_blocks;
    std::size_t m_built = 0;
    // The document's tables share one bound on their cells.
    std::size_t m_tableCells = 0;
    // The strip under the last built block whose painting asks for the next batch.
    QWidget* m_more = nullptr;
    bool m_morePending = false;
    std::map<int, QWidget*> m_frames;
    std::map<int, VelmorBlockView*> m_views;
    std::optional<int> m_highlight;
    QLabel* m_meta = nullptr;
};

}  // namespace velmor
