/*
 * Cuts Markdown text into lines, then walks them with at most one open block that gathers lines
 * until a blank line, a heading, a rule, a fence or a change of kind closes it. Headings and rules
 * never stay open: they are stored at once. Blocks are stored in rising line order, each with its
 * index as id, and the line lookup relies on that order to stop early.
 */
#include "Velmor/sheet/VelmorDoc.h"

namespace velmor {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isRule(std::string_view t) {
    if (t.size() < 3) return false;
    const char c = t.front();
    if (c != '-' && c != '*' && c != '_') return false;
    for (char x : t) {
        if (x != c && x != ' ') return false;
    }
    return true;
}

}  // namespace

const VelmorDoc::Block* VelmorDoc::blockAtLine(int line) const {
    const Block* best = nullptr;
    for (const Block& b : blocks) {
        if (b.firstLine > line) break;
        best = &b;
        if (line <= b.lastLine) break;
    }
    return best;
}

VelmorDoc VelmorDoc::plainBlocks(std::string_view text) {
    VelmorDoc doc;
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            // A closing newline adds no empty line: "a\n" gives one line, and an empty text gives
            // none.
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::optional<Block> open;
    auto close = [&] {
        if (open) {
            // The id is the index the block is about to take; the 0 set at opening only holds the
            // place until then.
            open->id = static_cast<int>(doc.blocks.size());
            doc.blocks.push_back(*open);
            open.reset();
        }
    };
    bool fence = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        const std::string_view raw = lines[i];
        const std::string_view t = trimmed(raw);
        if (fence) {
            // Both fence lines count in the block's line range but not in its text. A fence that
            // is never closed runs to the end of the text and is stored by the last close().
            if (t.rfind("```", 0) == 0) {
                open->lastLine = lineNo;
                fence = false;
                close();
            } else {
                // The raw line is used here, not the trimmed one, so code keeps its indentation.
                open->text += (open->text.empty() ? "" : "\n") + std::string(raw);
                open->lastLine = lineNo;
            }
            continue;
        }
        if (t.rfind("```", 0) == 0) {
            close();
            open = Block{0, Kind::Code, lineNo, lineNo, 0, {}};
            fence = true;
            continue;
        }
        if (t.empty()) {
            close();
            continue;
        }
        if (t.front() == '#') {
            close();
            std::size_t level = 0;
            while (level < t.size() && t[level] == '#') ++level;
            // "## Plan" gives level 2 and "Plan". Seven marks, or "#tag" with no space, fail here
            // and go on to the tests below as ordinary text.
            if (level <= 6 && (level == t.size() || t[level] == ' ')) {
                doc.blocks.push_back(Block{static_cast<int>(doc.blocks.size()), Kind::Heading, lineNo, lineNo,
                                           static_cast<int>(level), std::string(trimmed(t.substr(level)))});
                continue;
            }
        }
        // Must come before the list test, since "* * *" also begins with "* ".
        if (isRule(t)) {
            close();
            doc.blocks.push_back(
                Block{static_cast<int>(doc.blocks.size()), Kind::Rule, lineNo, lineNo, 0, {}});
            continue;
        }
        Kind kind = Kind::Paragraph;
        if (t.front() == '>') {
            kind = Kind::Quote;
        } else if (t.rfind("- ", 0) == 0 || t.rfind("* ", 0) == 0 ||
                   (t.size() > 2 && t[0] >= '0' && t[0] <= '9' && t.find(". ") != std::string_view::npos)) {
            kind = Kind::List;
        }
        // A plain line after a list item continues the list: "- a" then "b" is one List block with
        // the text "- a\nb". A list line after a paragraph starts a new block.
        if (open && open->kind != kind && !(open->kind == Kind::List && kind == Kind::Paragraph)) {
            close();
        }
        if (!open) {
            open = Block{0, kind, lineNo, lineNo, 0, {}};
        }
        open->text += (open->text.empty() ? "" : "\n") + std::string(t);
        open->lastLine = lineNo;
    }
    close();
    return doc;
}

}  // namespace velmor
