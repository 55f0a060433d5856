// Writes the settings files through the order-keeping JSON document. Hand-edited files keep their
// key order at the top level and one level down; everything else is sorted so the text is stable.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/folder/VelmorPlaces.h"
#include "shared/files/PrivateFiles.h"
#include "shared/json/OrderedJSON.h"
#include "shared/text/Utf8.h"

namespace velmor {
namespace {

using nlohmann::json;

// Larger files are refused by the guarded read long before they reach the writer.
constexpr std::size_t kMaxOrderSourceBytes = 64u * 1024u * 1024u;

// The pairs of `object` placed by `order`: known keys first, then the rest as they were (ascending).
void place(OrderedJSON& object, const std::vector<std::string>& order) {
    auto& items = object.pairs().items;
    std::vector<OrderedJSON::Member> placed;
    placed.reserve(items.size());
    for (const auto& key : order) {
        auto it = std::find_if(items.begin(), items.end(), [&](const auto& m) { return m.key == key; });
        if (it == items.end()) continue;
        placed.push_back(std::move(*it));
        items.erase(it);
    }
    for (auto& rest : items) placed.push_back(std::move(rest));
    items = std::move(placed);
}

}  // namespace

Result<std::string> VelmorPlaces::encode(const json& value, const std::string& indent,
                                         const std::vector<std::string>& order) {
    auto ordered = OrderedJSON::fromValue(value);
    if (!ordered) return ordered.status();
    if (ordered->isObject()) place(*ordered, order);
    return ordered->text(indent);
}

Result<std::string> VelmorPlaces::configText(const json& settings, std::string_view fileText) {
    if (!settings.is_object()) return Status::invalid("The settings are not one JSON object.");
    // An empty file keeps the layout the app has always written: braces on lines of their own.
    if (settings.empty()) return std::string("{\n\n}\n");
    auto ordered = OrderedJSON::fromValue(settings);
    if (!ordered) return ordered.status();
    place(*ordered, topLevelKeys(fileText));
    for (auto& member : ordered->pairs().items) {
        if (member.value.isObject()) place(member.value, nestedKeys(fileText, member.key));
    }
    return ordered->text() + "\n";
}

Result<std::string> VelmorPlaces::configData(const json& settings, const std::string& filePath) {
    std::string text;
    if (auto got = readFileLimited(filePath, kMaxOrderSourceBytes); got && isValidUtf8(*got))
        text = std::move(*got);
    return configText(settings, text);
}

std::vector<std::string> VelmorPlaces::topLevelKeys(std::string_view text) {
    std::vector<std::string> result;
    int depth = 0;
    bool inString = false;
    bool expectKey = false;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                if (i + 1 >= text.size()) break;
                current += c;
                current += text[++i];
            } else if (c == '"') {
                inString = false;
                if (depth == 1) {
                    if (expectKey) result.push_back(current);
                    expectKey = false;
                }
            } else {
                current += c;
            }
            continue;
        }
        switch (c) {
            case '"':
                inString = true;
                current.clear();
                break;
            case '{':
            case '[':
                ++depth;
                if (depth == 1 && c == '{') expectKey = true;
                break;
            case '}':
            case ']':
                --depth;
                if (depth == 0) return result;
                break;
            case ',':
                if (depth == 1) expectKey = true;
                break;
            default:
                break;
        }
    }
    return result;
}

std::vector<std::string> VelmorPlaces::nestedKeys(std::string_view text, std::string_view key) {
    const std::string needle = "\"" + std::string(key) + "\"";
    auto at = text.find(needle);
    if (at == std::string_view::npos) return {};
    std::size_t i = at + needle.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == ':' || text[i] == '\n' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '{') return {};
    return topLevelKeys(text.substr(i));
}

}  // namespace velmor
