/*
 * Converts stored dates, maps the helper's step kinds to tool kinds, and gives tool steps their
 * short texts and their JSON form. One table, kStepFields, drives both toJson() and fromJson(), so
 * a field added there is written and read alike. Its dates pass through StoredDateCoder, which
 * relies on storedSeconds() one way and wireDate() the other.
 */
#include "Velmor/chat/VelmorChatStep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "shared/text/Counted.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

// The reference date as a time point, so that the fraction is kept exactly both ways.
constexpr std::chrono::seconds kReference{static_cast<long long>(wire::kReferenceEpochUnixSeconds)};

}  // namespace

// Zero gives the reference date itself and negative numbers give earlier dates. Texts, null and
// other non-numbers give nothing.
std::optional<std::chrono::system_clock::time_point> wireDate(const nlohmann::json& value) {
    using namespace std::chrono;
    if (!value.is_number()) return std::nullopt;
    const double seconds = value.get<double>();
    // Beyond some ten thousand years the clock's ticks would overflow.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e11) return std::nullopt;
    // Rounds to whole nanoseconds before going to the clock's ticks, since a direct cast would cut
    // the fraction toward zero.
    const auto since = duration_cast<system_clock::duration>(round<nanoseconds>(duration<double>(seconds)));
    return system_clock::time_point(kReference + since);
}

// The inverse of wireDate(). The reference is subtracted in whole ticks and only the difference
// becomes a double, so a moment 1.25 s after the reference is stored as 1.25.
double storedSeconds(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    return duration<double>(t.time_since_epoch() - kReference).count();
}

bool StoredDateCoder::write(nlohmann::json& out, const std::chrono::system_clock::time_point& t) const {
    out = storedSeconds(t);
    return true;
}

// On failure the target keeps its old value and the false result tells the record reader to stop.
bool StoredDateCoder::read(const nlohmann::json& in, std::chrono::system_clock::time_point& out) const {
    auto date = wireDate(in);
    if (!date) return false;
    out = *date;
    return true;
}

// Skill is never returned, as no step kind stands for it. There is no default case, so a new step
// kind would reach the final return and count as Other.
VelmorToolKind toolKindOfStep(ChatStepKind kind) {
    switch (kind) {
        case ChatStepKind::Read:
            return VelmorToolKind::Read;
        case ChatStepKind::Write:
            return VelmorToolKind::Edit;
        case ChatStepKind::Command:
            return VelmorToolKind::Run;
        case ChatStepKind::Web:
            return VelmorToolKind::Web;
        case ChatStepKind::Search:
        case ChatStepKind::Door:
            return VelmorToolKind::Search;
        case ChatStepKind::Server:
        case ChatStepKind::Agent:
        case ChatStepKind::Other:
            break;
    }
    return VelmorToolKind::Other;
}

// Counts steps by kind and lists the kinds in a fixed order, not in the order they ran. It counts
// uses, so one file read twice is two files. A failed step counts under its kind and again as
// failed: two reads, one of them failed, give "Read 2 files · 1 failed".
std::string VelmorChatStep::foldLine(const std::vector<VelmorChatStep>& steps) {
    std::size_t read = 0, search = 0, run = 0, edit = 0, web = 0, other = 0, failed = 0;
    std::vector<std::string> skills;
    bool anySkill = false;
    for (const auto& s : steps) {
        if (s.failed) ++failed;
        switch (s.kind) {
            case VelmorToolKind::Read:
                ++read;
                break;
            case VelmorToolKind::Search:
                ++search;
                break;
            case VelmorToolKind::Run:
                ++run;
                break;
            case VelmorToolKind::Edit:
                ++edit;
                break;
            case VelmorToolKind::Web:
                ++web;
                break;
            case VelmorToolKind::Other:
                ++other;
                break;
            case VelmorToolKind::Skill: {
                anySkill = true;
                std::string name = s.skill && !s.skill->empty() ? *s.skill : "a skill";
                // Each skill is named once, in order of first use; all steps without a skill name
                // share the single entry "a skill".
                if (std::find(skills.begin(), skills.end(), name) == skills.end())
                    skills.push_back(std::move(name));
                break;
            }
        }
    }
    std::vector<std::string> parts;
    if (read) parts.push_back("read " + counted(read, "file", "files"));
    if (search) parts.push_back("searched " + counted(search, "time", "times"));
    if (run) parts.push_back("ran " + counted(run, "command", "commands"));
    if (edit) parts.push_back("edited " + counted(edit, "file", "files"));
    if (web) parts.push_back("used the web " + counted(web, "time", "times"));
    if (anySkill) {
        std::string joined;
        for (const auto& n : skills) joined += (joined.empty() ? "" : ", ") + n;
        parts.push_back("used " + joined);
    }
    if (other) parts.push_back(counted(other, "other step", "other steps"));
    if (failed) parts.push_back(std::to_string(failed) + " failed");
    if (parts.empty()) return {};
    // Only the first part gets a capital. A line that opens with a digit, such as "2 other steps",
    // stays as it is.
    char& first = parts.front().front();
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " · ") + p;
    return out;
}

std::string VelmorChatStep::format(double s) {
    char buf[48];
    if (!(s >= 0)) s = 0;  // negative and NaN
    if (s < 10) {
        std::snprintf(buf, sizeof buf, "%.1f s", s);
    } else if (s < 60) {
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(std::round(s)));
    } else {
        // Rounding comes before the split into minutes and seconds: 119.7 becomes 120 and prints
        // "2m 00s", where rounding the seconds alone would give "1m 60s". The cap keeps the cast
        // within long long, even for infinity.
        const auto r = static_cast<long long>(std::round(std::min(s, 1e15)));
        std::snprintf(buf, sizeof buf, "%lldm %02llds", r / 60, r % 60);
    }
    return buf;
}

namespace {

// The order here is the order of the written keys. The names are the stored format: renaming the
// key of a required field makes existing records unreadable.
constexpr auto kStepFields =
    std::tuple{record::field("id", &VelmorChatStep::id),
               record::field("tool", &VelmorChatStep::tool),
               record::field("kind", &VelmorChatStep::kind, record::names(toolKindText, toolKindFromText)),
               record::field("text", &VelmorChatStep::text),
               record::field("detail", &VelmorChatStep::detail),
               record::field("skill", &VelmorChatStep::skill),
               record::field("started", &VelmorChatStep::started, StoredDateCoder{}),
               record::field("ended", &VelmorChatStep::ended, StoredDateCoder{}),
               record::field("failed", &VelmorChatStep::failed)};

}  // namespace

nlohmann::ordered_json VelmorChatStep::toJson() const {
    return record::writeOrdered(*this, kStepFields);
}

std::optional<VelmorChatStep> VelmorChatStep::fromJson(const nlohmann::json& o) {
    return record::read<VelmorChatStep>(o, kStepFields);
}

}  // namespace velmor
