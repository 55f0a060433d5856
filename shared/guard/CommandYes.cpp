/*
 * Codes a standing yes through one field table used for both writing and reading. A member left
 * out of the table would be lost on the way through JSON, and the value read back would no longer
 * equal the one written.
 */
#include "shared/guard/CommandYes.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

constexpr auto kCommandYesFields = std::tuple{
    record::field("words", &CommandYes::words),
    record::field("folder", &CommandYes::folder),
    record::field("hashes", &CommandYes::hashes, record::byName),
    record::field("roots", &CommandYes::roots),
    record::field("print", &CommandYes::print),
};

}  // namespace

nlohmann::json CommandYes::toJson() const {
    return record::write(*this, kCommandYesFields);
}

std::optional<CommandYes> CommandYes::fromJson(const nlohmann::json& value) {
    return record::read<CommandYes>(value, kCommandYesFields);
}

}  // namespace velmor
