/*
 * Pins the JSON form of the work records and how strictly it is read back. Records go through
 * RecordCoding as text, or through toJson and fromJson where a test needs to damage one field of
 * an otherwise good object. Decoding gives an empty result for a record it can't accept, so the
 * failure cases test for that and not for an exception.
 */
#include <gtest/gtest.h>

#include <string>

#include "shared/json/RecordCoding.h"
#include "shared/work/WorkCheckWire.h"
#include "shared/work/WorkDriveWire.h"
#include "shared/work/WorkItem.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPieceWire.h"
#include "shared/work/WorkPlanWire.h"
#include "shared/work/WorkStartWire.h"

namespace velmor {
namespace {

// A valid row without a start time, which tests change or damage from here.
WorkRowWire row() {
    WorkRowWire r;
    r.id = "work-20260101-090000-abcdef";
    r.title = "Tidy the tests";
    r.project = "/home/me/p";
    r.folder = "/home/me/p";
    r.state = WorkState::Working;
    r.canReopen = true;
    return r;
}

TEST(WorkRecords, OptionalFieldsAreLeftOutAndSlashesStayPlain) {
    // The last member is empty and leaves no key in the text. The expected string also fixes the
    // key order, which is alphabetical and not that of the members, and keeps the spaces and
    // newline around the words.
    WorkStartWire start{"work-1", "/home/me/p", "  fix it\n", WorkPlanWire::Way::copy, "home", {"/etc"}, {}};
    auto text = RecordCoding::encode(start);
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        R"({"closed":["/etc"],"id":"work-1","life":"home","project":"/home/me/p","way":"copy","words":"  fix it\n"})");
    EXPECT_EQ(RecordCoding::decode<WorkStartWire>(text), start);

    WorkListWire list{{row()}, {}, {}};
    auto listText = RecordCoding::encode(list);
    ASSERT_TRUE(listText);
    EXPECT_EQ(listText->find("damaged"), std::string::npos);
    EXPECT_EQ(listText->find("startedAt"), std::string::npos);
    auto back = RecordCoding::decode<WorkListWire>(listText);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isDamaged());
    EXPECT_EQ(*back, list);
}

TEST(WorkRecords, DatesAreNumbersWithTheirFraction) {
    WorkRowWire r = row();
    // A quarter is exact in binary, so the number prints and compares without rounding.
    r.startedAt = 788918400.25;
    auto text = RecordCoding::encode(r);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("startedAt":788918400.25)"), std::string::npos);
    EXPECT_EQ(RecordCoding::decode<WorkRowWire>(text), r);
    // A null counts as absent; an absent and a present date differ.
    auto nulled = RecordCoding::decode<WorkRowWire>(std::string(
        R"({"canDrive":false,"canReopen":true,"copy":false,"folder":"/p","id":"a","project":"/p",)"
        R"("quiet":false,"state":"working","title":"t","startedAt":null})"));
    ASSERT_TRUE(nulled);
    EXPECT_FALSE(nulled->startedAt);
}

TEST(WorkRecords, ARecordThatIsNotWholeDoesNotDecode) {
    const char* bad[] = {
        R"({"line":"x","way":"elsewhere"})",  // unknown way
        R"({"line":"x"})",                    // missing way
        R"({"line":1,"way":"here"})",         // wrong type
    };
    for (const char* text : bad) EXPECT_FALSE(RecordCoding::decode<WorkPlanWire>(std::string(text))) << text;
    // A key the record doesn't know is ignored, so text with extra fields still decodes.
    EXPECT_TRUE(
        RecordCoding::decode<WorkPlanWire>(std::string(R"({"line":"x","way":"oneAtATime","more":1})")));

    // Only optional fields may be absent: a missing boolean fails the row and isn't read as false.
    auto full = row().toJson();
    full.erase("canReopen");
    EXPECT_FALSE(WorkRowWire::fromJson(full));
    auto list = WorkListWire{{row()}, {"a"}, true}.toJson();
    list["rows"][0]["quiet"] = "no";
    EXPECT_FALSE(WorkListWire::fromJson(list));  // one bad row fails the list
    // The element type counts too: one number among the arguments refuses the whole record.
    EXPECT_FALSE(RecordCoding::decode<WorkDriveWire>(std::string(R"({"arguments":["terminal",1]})")));
    EXPECT_FALSE(RecordCoding::decode<WorkCheckWire>(std::string(R"({"project":"/p"})")));
    EXPECT_FALSE(WorkPieceWire::fromJson(nlohmann::json{{"id", 5}}));
}

TEST(WorkRecords, ItemsRoundTripAndRefuseUnknownStates) {
    WorkItem item;
    item.id = "w1";
    item.project = "/p";
    item.plan = "/s/w1";
    item.state = WorkItem::State::HandedOff;
    item.attempt = 1;
    item.words = "do it";
    item.folder = "/s/w1/copy";
    EXPECT_EQ(WorkItem::fromJson(item.toJson()), item);
    // Each damage starts from a fresh copy, so a refusal can come only from the one field changed.
    auto json = item.toJson();
    json["state"] = "lost";
    EXPECT_FALSE(WorkItem::fromJson(json));
    json = item.toJson();
    // A fraction is refused, not cut down to 1.
    json["attempt"] = 1.5;
    EXPECT_FALSE(WorkItem::fromJson(json));
    json = item.toJson();
    // This field was never set above, yet toJson writes it and fromJson insists on it.
    json.erase("quietTold");
    EXPECT_FALSE(WorkItem::fromJson(json));
}

}  // namespace
}  // namespace velmor
