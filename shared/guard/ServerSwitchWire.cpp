/*
 * Codes two records, a server's switch and a list under the key "servers", each through its own
 * field table. Each table serves both toJson() and fromJson(), so the two directions keep the same
 * keys.
 */
#include "shared/guard/ServerSwitchWire.h"

#include "shared/json/RecordCoding.h"

namespace velmor {

namespace {

// The strings are the wire keys; renaming a member leaves the form alone, but changing a string
// here changes what both directions expect.
constexpr auto kServerSwitchFields = std::tuple{record::field("server", &ServerSwitchWire::server),
                                                record::field("askEachCall", &ServerSwitchWire::askEachCall)};
constexpr auto kServerSwitchListFields = std::tuple{record::field("servers", &ServerSwitchList::servers)};

}  // namespace

nlohmann::json ServerSwitchWire::toJson() const {
    return record::write(*this, kServerSwitchFields);
}

std::optional<ServerSwitchWire> ServerSwitchWire::fromJson(const nlohmann::json& value) {
    return record::read<ServerSwitchWire>(value, kServerSwitchFields);
}

nlohmann::json ServerSwitchList::toJson() const {
    return record::write(*this, kServerSwitchListFields);
}

std::optional<ServerSwitchList> ServerSwitchList::fromJson(const nlohmann::json& value) {
    return record::read<ServerSwitchList>(value, kServerSwitchListFields);
}

}  // namespace velmor
