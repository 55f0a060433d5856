#pragma once
// The parsed Markdown of chat texts, kept per id so that a redraw does not parse again: reused
// while the text and the folder links resolve against are unchanged, and emptied once it holds
// more than 400 documents. One table for the day's recorded lines and one for chat messages.
// Main thread.

#include <map>
#include <optional>
#include <string>

#include "Velmor/docs/VelmorDoc.h"
#include "Velmor/docs/VelmorMarkdown.h"

namespace velmor {

class VelmorThreadDocs {
public:
    static constexpr std::size_t kLimit = 400;

    // The document of a text; the AI's words lose their dashes first.
    const VelmorDoc& doc(const std::string& id, const std::string& text, bool ai,
                         const std::optional<std::string>& root);
    std::size_t size() const { return m_entries.size(); }
    // How many parses the table has made, for tests.
    int parses() const { return m_parses; }

    static VelmorThreadDocs& entries();
    static VelmorThreadDocs& messages();
    // Inline code naming an existing file of the folder becomes a link, read as if written in
    // the folder's top-level now.md. No folder: nothing links.
    static VelmorMarkdown::Linker linker(const std::optional<std::string>& root);

private:
    struct Entry {
        std::string text;
        std::optional<std::string> root;
        VelmorDoc doc;
    };
    std::map<std::string, Entry> m_entries;
    int m_parses = 0;
};

}  // namespace velmor
