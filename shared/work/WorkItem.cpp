/*
 * Turns a piece of work into JSON and back through one field table, so both directions use the
 * same keys and the same state names.
 */
#include "shared/work/WorkItem.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// The state is coded through this pair of functions, so a new state has to be known to both for
// its pieces to read back.
constexpr auto kWorkItemState = record::names(workStateName, workStateFromName);
// A new member needs an entry here as well, or toJson leaves its value out.
constexpr auto kWorkItemFields = std::tuple{
    record::field("id", &WorkItem::id),
    record::field("project", &WorkItem::project),
    record::field("plan", &WorkItem::plan),
    record::field("session", &WorkItem::session),
    record::field("state", &WorkItem::state, kWorkItemState),
    record::field("attempt", &WorkItem::attempt),
    record::field("startedAt", &WorkItem::startedAt),
    record::field("lastOutputAt", &WorkItem::lastOutputAt),
    record::field("quietTold", &WorkItem::quietTold),
    record::field("report", &WorkItem::report),
    record::field("folder", &WorkItem::folder),
    record::field("title", &WorkItem::title),
    record::field("words", &WorkItem::words),
    record::field("why", &WorkItem::why),
    record::field("copyConfig", &WorkItem::copyConfig),
    record::field("copyLoaded", &WorkItem::copyLoaded),
};

}  // namespace

nlohmann::json WorkItem::toJson() const {
    return record::write(*this, kWorkItemFields);
}

std::optional<WorkItem> WorkItem::fromJson(const nlohmann::json& value) {
    return record::read<WorkItem>(value, kWorkItemFields);
}

}  // namespace velmor
