#pragma once
// The one Markdown renderer: the front-matter line, then one block view per block with the gap
// rule between them, the highlighted block lit in amber, each block findable by its id for
// scrolling. Links never open here: a click is reported for the host to sort and follow.
// The view keeps 6 of room on each side for the highlight, so hosts place it 6 further out.

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Velmor/docs/VelmorDoc.h"

class QLabel;

namespace velmor {

class VelmorBlockView;

class VelmorDocumentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHighlightReach = 6;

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
    // The top-level block view of a block id, or null.
    QWidget* blockWidget(int id) const;
    VelmorBlockView* blockView(int id) const;
    QLabel* metaLabel() const { return m_meta; }

signals:
    void linkActivated(const QString& link);

private:
    std::map<int, QWidget*> m_frames;
    std::map<int, VelmorBlockView*> m_views;
    std::optional<int> m_highlight;
    QLabel* m_meta = nullptr;
};

}  // namespace velmor
