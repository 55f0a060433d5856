/*
 * Turns a page target into a relative file path, letting a task id into the name only after each
 * character has been checked.
 */
#include "Velmor/summary/VelmorTodayTarget.h"

namespace velmor {
namespace {

bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool VelmorTodayTarget::validTaskId(const std::string& id) {
    // The first-character rule also turns down ".", ".." and "-x".
    if (id.empty() || id.size() > 80 || !alnum(id[0])) return false;
    for (char c : id) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

std::optional<std::string> VelmorTodayTarget::path() const {
    if (!task) return std::string(".summary/today.md");
    if (!validTaskId(*task)) return std::nullopt;
    return ".summary/task-" + *task + ".md";
}

}  // namespace velmor
