/*
 * Answers lookups on a parsed document: which block belongs to a line, and which front-matter
 * values sum it up.
 */
#include "Velmor/docs/VelmorDoc.h"

namespace velmor {

const VelmorBlock* VelmorDoc::block(int atLine) const {
    for (const VelmorBlock& b : blocks) {
        if (b.line <= atLine && atLine <= b.endLine) return &b;
    }
    // The first block at or after the line is the nearest one only because blocks stand in line
    // order.
    for (const VelmorBlock& b : blocks) {
        if (b.line >= atLine) return &b;
    }
    return blocks.empty() ? nullptr : &blocks.back();
}

std::optional<std::string> VelmorDoc::metaValue(const std::string& key) const {
    for (const auto& [k, v] : meta) {
        if (k == key) return v;
    }
    return std::nullopt;
}

// Skips empty, repeated and "self" values, and prefers the revisit date to the updated one. Kind
// "decision", status "accepted", subject "self" and revisit "2030-01-05" give "decision · accepted
// · revisit 2030-01-05".
std::optional<std::string> VelmorDoc::metaLine() const {
    if (meta.empty()) return std::nullopt;
    std::vector<std::string> parts;
    for (const char* key : {"kind", "status", "subject", "area"}) {
        const std::optional<std::string> v = metaValue(key);
        if (!v || v->empty() || *v == "self") continue;
        bool seen = false;
        for (const std::string& p : parts) seen = seen || p == *v;
        if (!seen) parts.push_back(*v);
    }
    if (const auto revisit = metaValue("revisit"); revisit && !revisit->empty()) {
        parts.push_back("revisit " + *revisit);
    } else if (const auto updated = metaValue("updated"); updated && !updated->empty()) {
        parts.push_back("updated " + *updated);
    }
    if (parts.empty()) return std::nullopt;
    std::string line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) line += " \u00B7 ";
        line += parts[i];
    }
    return line;
}

}  // namespace velmor
