// The order-keeping writer of the settings files. Hand-edited files keep their key order at the
// top level and one level down; everything else is sorted so the text is stable.
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>

#include "Velmor/shell/VelmorPlaces.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

using nlohmann::json;

// Larger files are refused by the guarded read long before they reach the writer.
constexpr std::size_t kMaxOrderSourceBytes = 64u * 1024u * 1024u;

// Strict check that the bytes are UTF-8. The lead byte gives the number of following bytes and the
// first bits of the code point; each following byte adds six: E2 82 AC gives 2, then 0x82, then
// 0x20AC.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
        else return false;
        // i + extra is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before it is read.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Refuses longer forms than needed (C0 80 for zero), surrogates, and values past the last
        // code point.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// The keys of `object` placed by `order`: known keys first, each once, then the rest ascending.
std::vector<std::string> placed(const json& object, const std::vector<std::string>& order) {
    // For keys a, b, c and the order c, x, c the result is c, a, b: x is not in the object, and
    // the second c is already seen.
    std::vector<std::string> keys;
    std::set<std::string> seen;
    for (const auto& k : order) {
        if (object.contains(k) && seen.insert(k).second) keys.push_back(k);
    }
    // nlohmann's object is a std::map: iteration is byte order, which for UTF-8 is code point order.
    for (const auto& item : object.items()) {
        if (!seen.count(item.key())) keys.push_back(item.key());
    }
    return keys;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += ",\n";
        out += lines[i];
    }
    return out;
}

}  // namespace

// Writes a value as indented JSON. `indent` is that of the line the value starts on, which the
// caller has already written, so it is used only for the lines below. `order` holds for this
// object alone; deeper ones get an empty order and come out sorted. {"b":1,"a":[2]} with the order
// b keeps b first. The first failure inside is passed up and no partial text is returned.
Result<std::string> VelmorPlaces::encode(const json& value, const std::string& indent,
                                         const std::vector<std::string>& order) {
    if (value.is_object()) {
        if (value.empty()) return std::string("{}");
        std::vector<std::string> lines;
        for (const auto& key : placed(value, order)) {
            // The key goes through encode() as a string, which quotes and escapes it and refuses
            // bad UTF-8.
            auto k = encode(json(key), "", {});
            if (!k) return k.status();
            auto v = encode(value.at(key), indent + "  ", {});
            if (!v) return v.status();
            lines.push_back(indent + "  " + *k + ": " + *v);
        }
        return "{\n" + joined(lines) + "\n" + indent + "}";
    }
    if (value.is_array()) {
        if (value.empty()) return std::string("[]");
        std::vector<std::string> lines;
        for (const auto& element : value) {
            auto e = encode(element, indent + "  ", {});
            if (!e) return e.status();
            lines.push_back(indent + "  " + *e);
        }
        return "[\n" + joined(lines) + "\n" + indent + "]";
    }
    if (value.is_null()) return std::string("null");
    // dump() would quietly write null here and lose the setting, so it is an error instead.
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        return Status::invalid("A number that is not finite has no JSON form.");
    }
    // The strict handler throws on text that is not UTF-8; the exception is turned into a Status,
    // so callers have one kind of failure to handle.
    try {
        // No ASCII escaping and no escaped slashes: UTF-8 and "/" are written as they are.
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception& e) {
        return Status::invalid(std::string("The value has no JSON form: ") + e.what());
    }
}

Result<std::string> VelmorPlaces::configText(const json& settings, std::string_view fileText) {
    if (!settings.is_object()) return Status::invalid("The settings are not one JSON object.");
    std::vector<std::string> lines;
    // The old text supplies only the order. Keys and values come from `settings`, so a key that is
    // gone from it is not written back.
    for (const auto& key : placed(settings, topLevelKeys(fileText))) {
        auto k = encode(json(key), "", {});
        if (!k) return k.status();
        auto v = encode(settings.at(key), "  ", nestedKeys(fileText, key));
        if (!v) return v.status();
        lines.push_back("  " + *k + ": " + *v);
    }
    return "{\n" + joined(lines) + "\n}\n";
}

Result<std::string> VelmorPlaces::configData(const json& settings, const std::string& filePath) {
    std::string text;
    // An unreadable file or one that is not UTF-8 is no error: the text stays empty and the keys
    // come out sorted.
    if (auto got = readFileLimited(filePath, kMaxOrderSourceBytes); got && validUtf8(*got)) text = std::move(*got);
    return configText(settings, text);
}

// Scans for keys in file order without parsing, as a parsed object has lost that order. In {"b":
// {"x": 1}, "a": "y"} it finds b and a: x lies at depth 2, and y comes when no key is expected.
std::vector<std::string> VelmorPlaces::topLevelKeys(std::string_view text) {
    std::vector<std::string> result;
    int depth = 0;
    bool inString = false;
    bool expectKey = false;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            // An escape is kept as its two raw characters, so an escaped quote does not end the
            // string.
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
            // Stops where the outer bracket closes, which lets nestedKeys() pass text that runs on
            // past its object.
            if (depth == 0) return result;
            break;
        case ',':
            if (depth == 1) expectKey = true;
            break;
        default: break;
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
    // A value that is not an object has no key order to keep.
    if (i >= text.size() || text[i] != '{') return {};
    return topLevelKeys(text.substr(i));
}

}  // namespace velmor
