#pragma once
// One block drawn by its kind: headings by level, body text of paragraphs and list items, code
// that scrolls sideways, quotes with their bar (nested a few levels deep at most: deeper quotes
// show their blocks flat in the deepest bar), tables and rules. Texts are built from runs.

#include <QWidget>
#include <functional>
#include <string>

#include "Velmor/docs/VelmorBlock.h"

namespace velmor {

class VelmorBlockView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool compact = false;
        bool selectable = true;
        // The fade key of this block (reply id, "-", number), empty when it does not fade.
        std::string fadeKey{};
        // Whether a fade key is seen for the first time; it then fades in.
        std::function<bool(const std::string&)> isNew;
        // How many quotes hold this block; past a few levels quotes are drawn flat.
        int quoteDepth = 0;
        // The table cells the document has left to build (its tables share one bound), or null.
        std::size_t* tableCells = nullptr;
        // What the blocks of the outermost quote around this one may still cost, or null outside
        // quotes.
        std::size_t* quoteRoom = nullptr;
    };

    // What a block costs to build, in characters: its texts, and kViewCost for each text view it
    // makes whatever its length. A quote counts at most kQuoteRoom for what it holds.
    static constexpr std::size_t kViewCost = 420;
    static constexpr std::size_t kQuoteRoom = 50000;
    static std::size_t cost(const VelmorBlock& block);

    VelmorBlockView(const VelmorBlock& block, const Options& options, QWidget* parent = nullptr);

    static QColor bodyColor();
    // The plain characters drawn for the block (its marker excluded), for tests and copying.
    QString plainText() const;
    int blockId() const { return m_id; }

signals:
    void linkActivated(const QString& link);

private:
    QWidget* bodyText(const VelmorText& text, const Options& options, QWidget* parent);
    void adopt(QWidget* textView);

    int m_id = 0;
    QString m_plain;
    // The length of the longest text cut short, which a sentence under the block then gives.
    qsizetype m_cutFrom = 0;
    // Whether a quote left blocks out, past its room.
    bool m_quoteCut = false;
};

}  // namespace velmor
