/*
 * Decodes one runner entry from JSON into a flat VelmorEntry, driven by tables that pair each wire
 * name with a member. fromJson reads the top level first and then the nested "refs" object, which
 * goes through its own struct before its members are moved onto the entry. Only the top level can
 * cause a refusal; trouble inside "refs" leaves the entry without those members.
 */
#include "Velmor/runner/VelmorEntry.h"

#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// Where an entry points, under its "refs"; copied onto the entry, which keeps them flat.
struct Refs {
    std::vector<VelmorEntry::Source> sources;
    std::optional<std::string> file;
    std::optional<std::string> report;
};

constexpr auto kSourceFields =
    std::tuple{record::field("file", &VelmorEntry::Source::file),
               record::lenient("line", &VelmorEntry::Source::line, record::wireWhole)};

struct SourcesCoder {
    bool read(const nlohmann::json& in, std::vector<VelmorEntry::Source>& out) const {
        // For example, [{"file":"a.md"},{}] gives one source, while [{"file":"a.md"},5] gives no
        // list at all and read returns false.
        auto list = runnerList<VelmorEntry::Source>(
            in, [](const nlohmann::json& s) { return record::read<VelmorEntry::Source>(s, kSourceFields); });
        if (!list) return false;
        out = std::move(*list);
        return true;
    }
};

constexpr auto kRefsFields =
    std::tuple{record::lenient("sources", &Refs::sources, SourcesCoder{}),
               record::lenient("file", &Refs::file), record::lenient("report", &Refs::report)};

// Members listed with field are required and those with lenient are optional, so turning one into
// the other changes which entries are refused.
constexpr auto kEntryFields = std::tuple{record::field("id", &VelmorEntry::id),
                                         record::field("token", &VelmorEntry::token),
                                         record::lenient("t", &VelmorEntry::time),
                                         record::lenient("lane", &VelmorEntry::lane),
                                         record::lenient("who", &VelmorEntry::who),
                                         record::lenient("reply_to", &VelmorEntry::replyTo),
                                         record::lenient("text", &VelmorEntry::text),
                                         record::lenient("agent_session", &VelmorEntry::agentSession),
                                         record::lenient("agent_folder", &VelmorEntry::agentFolder),
                                         record::lenient("agent_line", &VelmorEntry::agentLine)};

}  // namespace

std::optional<VelmorEntry> VelmorEntry::fromJson(const nlohmann::json& object) {
    auto e = record::read<VelmorEntry>(object, kEntryFields);
    if (!e) return std::nullopt;
    // "refs" of another type counts as missing, as every other loose member does.
    auto refs = object.find("refs");
    if (refs == object.end() || !refs->is_object()) return e;
    // Read into a separate Refs so that the entry is touched only after the whole object has been
    // decoded.
    auto read = record::read<Refs>(*refs, kRefsFields);
    if (!read) return e;
    e->sources = std::move(read->sources);
    e->file = std::move(read->file);
    e->report = std::move(read->report);
    return e;
}

}  // namespace velmor
