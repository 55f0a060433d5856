#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shared/json/RecordCoding.h"
#include "tests/helper/door/DoorTestSupport.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/door/ShimDoor.h"

namespace velmor {
namespace {

// The shim door's own door service answers a proven session within the scope set for it, and
// revoking the session's key takes its scope and counts with it.
TEST(DoorThroughShim, AProvenSessionReadsItsNotesUntilItIsRevoked) {
    testing::DoorPlace p;
    const std::string folder = p.dir / "helper";
    auto log = std::make_shared<HelperLog>(p.dir.path());
    auto door = ShimDoor::open(folder, log, nullptr, nullptr).value();
    door->start();
    auto scope = p.scope();
    auto hookup = door->issue(scope.session).value();
    ASSERT_TRUE(door->doors().set(scope));

    auto answer =
        ShimClient::ask(folder, scope.session, hookup.secret, "door-call",
                        RecordCoding::encode(DoorCall{"search_notes", {{"query", "oven quote"}}}), 35);
    ASSERT_TRUE(answer);
    auto reply = RecordCoding::decode<DoorReply>(answer->payload);
    ASSERT_TRUE(reply && reply->ok) << answer->payload.value_or("");
    auto hits = nlohmann::json::parse(reply->value);
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0]["file"].get<std::string>().rfind(p.data + "/", 0), 0u);

    auto& doors = dynamic_cast<ScopedDoorService&>(door->doors());
    EXPECT_EQ(doors.useCount(), 1u);
    door->revoke(scope.session);
    EXPECT_EQ(doors.scopeCount(), 0u);
    EXPECT_EQ(doors.useCount(), 0u);
    door->close();
}

}  // namespace
}  // namespace velmor
