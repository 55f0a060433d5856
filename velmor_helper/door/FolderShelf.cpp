/*
 * Answers for the notes in one scope's data folder. Each entry point starts from the root given by
 * DoorFiles::resolve and passes paths through DoorFiles::path, then keeps those with a note's
 * ending. read() goes through owns() first, so the two accept the same paths. search() takes its
 * candidates from the engine's JSON and puts each file named there through the same path and
 * ending checks before it becomes a hit.
 */
#include "velmor_helper/door/FolderShelf.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "shared/time/DateFormat.h"
#include "velmor_helper/door/DoorFiles.h"

namespace velmor {

namespace {

// Compares the last bytes exactly, so "a.md" passes and "a.MD" does not. The size test comes first
// because path.size() - t.size() would wrap round for a path shorter than the ending.
bool noteName(const std::string& path) {
    auto ends = [&](const char* tail) {
        std::string t = tail;
        return path.size() >= t.size() && path.compare(path.size() - t.size(), t.size(), t) == 0;
    };
    return ends(".md") || ends(".txt");
}

// Takes whole seconds of the file's modification time. A failed stat gives nothing, which leaves
// the hit without a date instead of dropping it.
std::optional<std::string> changedDay(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    auto when = std::chrono::system_clock::time_point(std::chrono::seconds(info.st_mtim.tv_sec));
    return formatDate(when, "yyyy-MM-dd", "en_US_POSIX");
}

}  // namespace

std::optional<std::string> FolderShelf::owns(const std::string& path, const DoorScope& scope) const {
    auto root = DoorFiles::resolve(scope.data);
    if (!root) return std::nullopt;
    auto resolved = DoorFiles::path(path, *root, scope);
    if (!resolved || !noteName(*resolved)) return std::nullopt;
    // Only the part below the root is examined, so a dot folder above the data folder does not
    // count. The min keeps substr from throwing if the resolved path were shorter than the root.
    std::string rest = resolved->substr(std::min(resolved->size(), root->size()));
    std::size_t at = 0;
    while (at < rest.size()) {
        std::size_t end = rest.find('/', at);
        if (end == std::string::npos) end = rest.size();
        // With rest "/a/.b/c.md" the parts start at 1, 3 and 6; the one at 3 begins with a dot, so
        // the path is refused. Empty parts, such as the one before the first slash, have end == at
        // and are passed over.
        if (end > at && rest[at] == '.') return std::nullopt;
        at = end + 1;
    }
    return resolved;
}

std::optional<std::string> FolderShelf::read(const std::string& path, const DoorScope& scope) const {
    auto owned = owns(path, scope);
    if (!owned) return std::nullopt;
    return DoorFiles::plainFile(*owned, kNoteLimit);
}

NoteShelf::Hits FolderShelf::search(const std::string& query, const DoorScope& scope) const {
    auto root = DoorFiles::resolve(scope.data);
    if (!root) return ShelfRefusal{kNotReady};
    // "--" first, so a query that begins with "-" is never read as an option.
    auto output =
        EngineProgram::run("memory", {"find", "-k", "20", "--json", "--", query}, scope, kWhat, m_limits);
    if (auto* refusal = std::get_if<ShelfRefusal>(&output)) return *refusal;
    auto parsed = wire::parse(std::get<std::string>(output));
    if (!parsed || !parsed->is_object()) return ShelfRefusal{kTooMuch};

    std::vector<ShelfHit> hits;
    // The "lookup" list is taken first, so its hits fill the places under kMostHits before those
    // of "found".
    for (const char* key : {"lookup", "found"}) {
        auto list = parsed->find(key);
        if (list == parsed->end() || !list->is_array()) continue;
        // One item that is not an object drops its whole list, while the other list is still used.
        // This also lets the loop below call find() on each item.
        bool allObjects = true;
        for (const auto& item : *list) allObjects = allObjects && item.is_object();
        if (!allObjects) continue;
        for (const auto& item : *list) {
            auto file = item.find("file");
            if (file == item.end() || !file->is_string()) continue;
            auto resolved = DoorFiles::path(file->get<std::string>(), *root, scope);
            if (!resolved || !noteName(*resolved)) continue;
            ShelfHit hit;
            hit.file = *resolved;
            hit.date = changedDay(*resolved);
            auto line = item.find("line");
            // A missing or non-integer line falls back to 1, so a hit still carries a line number.
            hit.line = line != item.end() && line->is_number_integer() ? line->get<std::int64_t>() : 1;
            auto show = item.find("show");
            auto title = item.find("title");
            if (show != item.end() && show->is_string())
                hit.title = show->get<std::string>();
            else if (title != item.end() && title->is_string())
                hit.title = title->get<std::string>();
            else
                hit.title = "note";
            auto lines = item.find("lines");
            if (lines != item.end() && lines->is_array()) {
                for (const auto& one : *lines) {
                    if (!one.is_string()) continue;
                    if (!hit.excerpt.empty()) hit.excerpt += " ";
                    hit.excerpt += one.get<std::string>();
                }
            }
            hits.push_back(std::move(hit));
            // Tested after each push, so the fifth hit ends both loops.
            if (hits.size() == kMostHits) return hits;
        }
    }
    return hits;
}

}  // namespace velmor
