/*
 * Turns the input of one file-editing tool call into a short diff preview. The old and new text
 * are split into lines, LineDiff flags which lines went and which came, and a merge of both lists
 * gives one sequence of removed, added and kept lines. The counts cover that whole sequence, while
 * the window taken from it is limited in length and only its lines are shortened for display.
 */
#include "Velmor/board/VelmorSessionChange.h"

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "Velmor/board/LineDiff.h"

namespace velmor {

namespace {

std::optional<std::string> changeText(const nlohmann::json& o, const char* key) {
    if (o.is_object()) {
        auto it = o.find(key);
        if (it != o.end() && it->is_string()) return it->get<std::string>();
    }
    return std::nullopt;
}

std::string display(const std::string& line) {
    if (Graphemes::count(line) <= VelmorSessionChange::kLineChars)
        return BoardText::replaceAll(line, "\t", "    ");
    return Graphemes::cut(line, VelmorSessionChange::kLineChars);
}

}  // namespace

std::optional<VelmorSessionChange> VelmorSessionChange::of(const std::string& tool,
                                                           const nlohmann::json& input) {
    std::optional<std::string> path = changeText(input, "file_path");
    if (!path) path = changeText(input, "notebook_path");
    if (!path) return std::nullopt;

    std::vector<std::string> oldLines, newLines;
    if (tool == "Edit") {
        oldLines = LineDiff::split(changeText(input, "old_string").value_or(""));
        newLines = LineDiff::split(changeText(input, "new_string").value_or(""));
    } else if (tool == "MultiEdit") {
        nlohmann::json first = nlohmann::json::object();
        // A path was found above, so input is known to be an object here. Without a usable first
        // edit, both texts end up empty.
        auto it = input.find("edits");
        if (it != input.end() && it->is_array() && !it->empty() && it->front().is_object())
            first = it->front();
        oldLines = LineDiff::split(changeText(first, "old_string").value_or(""));
        newLines = LineDiff::split(changeText(first, "new_string").value_or(""));
    } else if (tool == "Write") {
        std::string content = changeText(input, "content").value_or("");
        // Just one final newline goes: "a\n\n" is still split as "a\n".
        if (!content.empty() && content.back() == '\n') content.pop_back();
        newLines = LineDiff::split(content);
    } else if (tool == "NotebookEdit") {
        newLines = LineDiff::split(changeText(input, "new_source").value_or(""));
    } else {
        return std::nullopt;
    }

    LineDiff diff = LineDiff::of(oldLines, newLines);
    VelmorSessionChange change;
    change.file = BoardText::lastPathComponent(*path);
    std::vector<Line> all;
    std::size_t i = 0, j = 0;
    while (true) {
        // Removals are taken before additions, so a replaced line shows its old text above the
        // new. Old a, b against new a, c, with b and c flagged, gives kept a, removed b, added c.
        // Unflagged lines must pair up in order, since a kept line advances both indexes.
        if (i < oldLines.size() && diff.removed[i]) {
            all.push_back({Kind::Removed, oldLines[i]});
            ++change.removed;
            ++i;
        } else if (j >= newLines.size()) {
            break;
        } else if (diff.inserted[j]) {
            all.push_back({Kind::Added, newLines[j]});
            ++change.added;
            ++j;
        } else if (i < oldLines.size()) {
            all.push_back({Kind::Kept, newLines[j]});
            ++i;
            ++j;
        } else {
            break;
        }
    }
    // One line of context precedes the first change: a change at index 5 starts the window at 4,
    // which then reaches index 11 at most. With no change it starts at 0.
    std::size_t start = 0;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].kind != Kind::Kept) {
            start = k == 0 ? 0 : k - 1;
            break;
        }
    }
    for (std::size_t k = start; k < all.size() && change.lines.size() < kWindowLines; ++k) {
        change.lines.push_back({all[k].kind, display(all[k].text)});
    }
    return change;
}

}  // namespace velmor
