/*
 * Decodes the runner's job list from its raw reply into plain job values. parse cuts the reply at
 * the first brace, has it read as one JSON object, and hands that to the field tables, which map
 * the runner's keys to members and use the two coders for nested values. A coder that returns
 * false rejects its value, and this is how one bad job or calendar entry fails the whole list.
 */
#include "Velmor/schedule/VelmorScheduledList.h"

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

using json = nlohmann::json;

// One calendar time: every member a whole number, under the runner's own names.
struct CalendarEntryCoder {
    // The entry is built aside and moved out only when each member has been read, so a failure
    // halfway leaves `out` untouched. The keys are taken as they come, without a check that they
    // are known calendar names.
    bool read(const json& in, VelmorScheduledJob::CalendarEntry& out) const {
        if (!in.is_object()) return false;
        VelmorScheduledJob::CalendarEntry entry;
        for (auto it = in.begin(); it != in.end(); ++it) {
            if (!record::wireWhole.read(*it, entry[it.key()])) return false;
        }
        out = std::move(entry);
        return true;
    }
};

// The quoted names are the runner's keys and must match its reply; uses_model, last_run and
// cost_usd differ from the members they fill. A new member of the job needs a row here, or it
// stays at its default.
constexpr auto kJobFields = std::tuple{
    record::field("name", &VelmorScheduledJob::name),
    record::field("description", &VelmorScheduledJob::description),
    record::field("on", &VelmorScheduledJob::on),
    record::field("source", &VelmorScheduledJob::source),
    record::field("when", &VelmorScheduledJob::when),
    record::field("runs", &VelmorScheduledJob::runs),
    record::field("uses_model", &VelmorScheduledJob::usesModel),
    record::field("last_run", &VelmorScheduledJob::lastRun),
    record::field("exit", &VelmorScheduledJob::exit, record::wireWhole),
    record::field("seconds", &VelmorScheduledJob::seconds, record::wireWhole),
    record::field("cost_usd", &VelmorScheduledJob::costUsd),
    record::field("note", &VelmorScheduledJob::note),
    record::field("calendar", &VelmorScheduledJob::calendar, record::listOf(CalendarEntryCoder{})),
    record::field("interval", &VelmorScheduledJob::interval, record::wireWhole),
    record::field("at", &VelmorScheduledJob::at),
    record::field("done", &VelmorScheduledJob::done),
    record::field("text", &VelmorScheduledJob::text),
    record::field("title", &VelmorScheduledJob::title),
    record::field("then", &VelmorScheduledJob::then),
};

// Wraps the job's field table as a coder, so that listOf can use it for each element of "jobs".
struct JobCoder {
    bool read(const json& in, VelmorScheduledJob& out) const {
        auto job = record::read<VelmorScheduledJob>(in, kJobFields);
        if (!job) return false;
        out = std::move(*job);
        return true;
    }
};

constexpr auto kListFields =
    std::tuple{record::field("jobs", &VelmorScheduledList::jobs, record::listOf(JobCoder{}))};

}  // namespace

// Lines the runner prints ahead of the JSON are skipped, provided that they hold no "{"
// themselves, since the first one found is where the object is taken to start.
std::optional<VelmorScheduledList> VelmorScheduledList::parse(const std::string& reply) {
    std::size_t brace = reply.find('{');
    if (brace == std::string::npos) return std::nullopt;
    auto object = wire::parseObject(std::string_view(reply).substr(brace));
    if (!object) return std::nullopt;
    return record::read<VelmorScheduledList>(object.value(), kListFields);
}

}  // namespace velmor
