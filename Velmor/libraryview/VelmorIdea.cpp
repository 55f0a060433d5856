/*
 * Gathers a flat list of files into ideas, one for each folder directly under ideas/, and orders
 * them newest first. The date and title are worked out from the gathered files on each call, and
 * the sort relies on that date. Taking the opening paragraph out of a verdict's text is a separate
 * step that needs only the text.
 */
#include "Velmor/libraryview/VelmorIdea.h"

#include <algorithm>
#include <map>

namespace velmor {

namespace {

bool blank(std::string_view line) {
    return line.find_first_not_of(" \t") == std::string_view::npos;
}

}  // namespace

// Dates are compared as strings, so the latest wins only if they are written year first at a fixed
// width. With no dates the result is empty, which sorts last.
std::string VelmorIdea::date() const {
    std::string best;
    for (const auto* entry : {&idea, &workup, &verdict}) {
        if (*entry && (*entry)->date && *(*entry)->date > best) best = *(*entry)->date;
    }
    return best;
}

std::string VelmorIdea::title() const {
    const std::string whole = idea && idea->title ? *idea->title : folder;
    const auto at = whole.find(": ");
    // Cuts up to the first colon and space: "Idea: Sync: fast" becomes "Sync: fast".
    return at == std::string::npos ? whole : whole.substr(at + 2);
}

std::vector<VelmorIdea> VelmorIdea::from(const std::vector<File>& files) {
    std::map<std::string, VelmorIdea> byFolder;
    for (const File& f : files) {
        if (f.repo || f.path.rfind("ideas/", 0) != 0) continue;
        std::vector<std::string_view> pieces;
        std::string_view rest = f.path;
        while (!rest.empty()) {
            const auto slash = rest.find('/');
            const std::string_view piece = rest.substr(0, slash);
            // Empty pieces are dropped, so a doubled slash does not change the folder.
            if (!piece.empty()) pieces.push_back(piece);
            if (slash == std::string_view::npos) break;
            rest.remove_prefix(slash + 1);
        }
        // "ideas/x/idea.md" has three pieces and is taken; "ideas/x/notes/idea.md" has four and is
        // passed over.
        if (pieces.size() != 3) continue;
        const std::string folder = "ideas/" + std::string(pieces[1]);
        // Any file name creates the entry, but a folder that never gets an idea.md is left out
        // below. If a path comes twice, the later file replaces the earlier.
        VelmorIdea& idea = byFolder[folder];
        idea.folder = folder;
        if (pieces[2] == "idea.md") {
            idea.idea = f;
        } else if (pieces[2] == "workup.md") {
            idea.workup = f;
        } else if (pieces[2] == "verdict.md") {
            idea.verdict = f;
        }
    }
    std::vector<VelmorIdea> out;
    for (auto& [folder, idea] : byFolder) {
        if (idea.idea) out.push_back(std::move(idea));
    }
    // UTF-8 byte order is code point order.
    std::stable_sort(out.begin(), out.end(), [](const VelmorIdea& a, const VelmorIdea& b) {
        const std::string da = a.date(), db = b.date();
        if (da != db) return da > db;
        return a.folder > b.folder;
    });
    return out;
}

std::optional<std::string> VelmorIdea::verdictWords(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Both "\r\n" and a lone "\r" become one "\n", so the searches below need to know only
        // that.
        if (input[i] == '\r') {
            text += '\n';
            if (i + 1 < input.size() && input[i + 1] == '\n') ++i;
        } else {
            text += input[i];
        }
    }
    std::string_view body = text;
    if (body.rfind("---", 0) == 0) {
        // Front matter is removed only when a closing line is found; the 4 covers the newline and
        // three dashes.
        const auto close = body.find("\n---", 3);
        if (close != std::string_view::npos) body.remove_prefix(close + 4);
    }
    std::vector<std::string_view> lines;
    for (std::size_t start = 0;;) {
        const auto end = body.find('\n', start);
        lines.push_back(
            body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Skips blank lines and top headings. A "## " line is not skipped and ends the paragraph
    // before it starts, so "# A" followed by "## B" gives no words.
    std::size_t i = 0;
    while (i < lines.size() && (blank(lines[i]) || lines[i].rfind("# ", 0) == 0)) ++i;
    std::string paragraph;
    for (std::size_t j = i; j < lines.size(); ++j) {
        if (blank(lines[j]) || lines[j].rfind('#', 0) == 0) break;
        if (j > i) paragraph += '\n';
        paragraph += lines[j];
    }
    const auto first = paragraph.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    const auto last = paragraph.find_last_not_of(" \t\r\n");
    return paragraph.substr(first, last - first + 1);
}

}  // namespace velmor
