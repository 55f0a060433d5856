#include "Velmor/board/VelmorSessionRun.h"

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"

namespace velmor {

std::string VelmorSessionRun::outputText(const nlohmann::json* r) {
    if (!r) return {};
    if (r->is_string()) return r->get<std::string>();
    if (!r->is_object()) return {};
    std::vector<std::string> parts;
    for (const char* key : {"stdout", "stderr", "output"}) {
        auto it = r->find(key);
        if (it != r->end() && it->is_string() && !it->get_ref<const std::string&>().empty())
            parts.push_back(it->get<std::string>());
    }
    return BoardText::join(parts, "\n");
}

bool VelmorSessionRun::succeeded(const nlohmann::json* r) {
    if (!r || !r->is_object()) return true;
    auto in = r->find("interrupted");
    if (in != r->end() && in->is_boolean() && in->get<bool>()) return false;
    for (const char* key : {"exit_code", "exitCode", "returncode", "code"}) {
        auto it = r->find(key);
        if (it != r->end() && it->is_number_integer()) return it->get<std::int64_t>() == 0;
    }
    return true;
}

std::vector<std::string> VelmorSessionRun::tail(std::string_view text) {
    std::vector<std::string> kept;
    for (std::string& line : BoardText::splitLines(text)) {
        if (BoardText::trimSpacesTabs(line).empty()) continue;
        kept.push_back(std::move(line));
    }
    if (kept.size() > 6) kept.erase(kept.begin(), kept.end() - 6);
    for (std::string& line : kept) line = BoardText::replaceAll(Graphemes::cut(line, 160), "\t", "  ");
    return kept;
}

}  // namespace velmor
