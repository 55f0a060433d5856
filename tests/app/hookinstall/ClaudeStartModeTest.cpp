/*
 * Checks how the starting permission mode is worked out from three settings files, and how it is
 * switched to default and back. read takes the local, project and user documents, strongest first,
 * and reports the mode together with the file that decided it. asking returns the changed document
 * plus what restoring needs to undo it, so the two are tested as a pair.
 */
#include "Velmor/hookinstall/ClaudeStartMode.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using Source = ClaudeStartMode::Source;

// A null pointer stands for a file that does not exist, as opposed to one that holds an empty
// object.
std::optional<OrderedJSON> doc(const char* text) {
    if (!text) return std::nullopt;
    return OrderedJSON::parse(text);
}

// A file counts only if its permissions.defaultMode is a string; otherwise the next weaker one
// decides, down to the built-in auto. disableAutoMode works differently: even in a weaker file it
// turns a resulting auto into default, while the source stays. With auto in local and disable in
// user, the outcome is default from Local.
TEST(ClaudeStartModeTest, TheStrongestFileThatNamesAModeWins) {
    struct Case {
        const char* name;
        const char* local;
        const char* project;
        const char* user;
        std::string mode;
        Source source;
    };
    const Case cases[] = {
        {"no files", nullptr, nullptr, nullptr, "auto", Source::ClaudeDefault},
        {"files without a mode", "{}", R"({"permissions": {"allow": []}})", "{}", "auto",
         Source::ClaudeDefault},
        {"user only", nullptr, nullptr, R"({"permissions": {"defaultMode": "acceptEdits"}})", "acceptEdits",
         Source::User},
        {"project over user", nullptr, R"({"permissions": {"defaultMode": "default"}})",
         R"({"permissions": {"defaultMode": "auto"}})", "default", Source::Project},
        {"local over project", R"({"permissions": {"defaultMode": "auto"}})",
         R"({"permissions": {"defaultMode": "default"}})", nullptr, "auto", Source::Local},
        {"a mode that is not a string is no mode", nullptr, nullptr, R"({"permissions": {"defaultMode": 3}})",
         "auto", Source::ClaudeDefault},
        {"permissions that are not an object", nullptr, nullptr, R"({"permissions": "default"})", "auto",
         Source::ClaudeDefault},
        {"auto mode turned off asks", nullptr, R"({"permissions": {"disableAutoMode": "disable"}})", nullptr,
         "default", Source::ClaudeDefault},
        {"turned off in a weaker file still counts", R"({"permissions": {"defaultMode": "auto"}})", nullptr,
         R"({"permissions": {"disableAutoMode": "disable"}})", "default", Source::Local},
        {"turned off leaves other modes alone", nullptr, nullptr,
         R"({"permissions": {"defaultMode": "dontAsk", "disableAutoMode": "disable"}})", "dontAsk",
         Source::User},
    };
    for (const auto& c : cases) {
        ClaudeStartMode::Files files{doc(c.local), doc(c.project), doc(c.user), "L", "P", "U"};
        auto reading = ClaudeStartMode::read(files);
        EXPECT_EQ(reading.mode, c.mode) << c.name;
        EXPECT_EQ(reading.source, c.source) << c.name;
        // The path has to belong to the file that named the mode, and is empty when none did.
        const char* path = c.source == Source::Local     ? "L"
                           : c.source == Source::Project ? "P"
                           : c.source == Source::User    ? "U"
                                                         : "";
        EXPECT_EQ(reading.path, path) << c.name;
    }
}

TEST(ClaudeStartModeTest, OnlyModesThatSkipCardsGetANote) {
    for (const char* mode : {"bypassPermissions", "dontAsk", "acceptEdits"})
        EXPECT_NE(ClaudeStartMode::cardNote(mode).find("Velmor"), std::string::npos) << mode;
    for (const char* mode : {"default", "plan", "auto", ""})
        EXPECT_EQ(ClaudeStartMode::cardNote(mode), "") << mode;
}

// before carries the old mode, and madePermissions tells whether asking had to create the
// permissions object. That is how {} returns to {} while {"permissions":{}} keeps its empty
// object.
TEST(ClaudeStartModeTest, AskingAndRestoringTouchOnlyTheMode) {
    struct Case {
        const char* name;
        const char* start;
        const char* asked;
    };
    const Case cases[] = {
        {"empty", "{}", R"({"permissions":{"defaultMode":"default"}})"},
        {"others kept in order", R"j({"model":"x","permissions":{"allow":["Bash(ls)"]},"z":1})j",
         R"j({"model":"x","permissions":{"allow":["Bash(ls)"],"defaultMode":"default"},"z":1})j"},
        {"auto replaced in place", R"({"permissions":{"defaultMode":"auto","deny":[]}})",
         R"({"permissions":{"defaultMode":"default","deny":[]}})"},
        {"escaped source kept", R"({"permissions":{"defaultMode":"\u0061uto"}})",
         R"({"permissions":{"defaultMode":"default"}})"},
        {"empty permissions are not ours", R"({"permissions":{}})",
         R"({"permissions":{"defaultMode":"default"}})"},
    };
    for (const auto& c : cases) {
        auto start = *OrderedJSON::parse(c.start);
        auto asked = ClaudeStartMode::asking(start);
        ASSERT_TRUE(asked) << c.name;
        EXPECT_EQ(asked->document, *OrderedJSON::parse(c.asked)) << c.name;
        auto back = ClaudeStartMode::restoring(asked->document, asked->before, asked->madePermissions);
        EXPECT_EQ(back.text(), start.text()) << c.name;
    }
    // An array under permissions has no place for a mode, so asking gives up instead of replacing
    // it.
    EXPECT_FALSE(ClaudeStartMode::asking(*OrderedJSON::parse(R"({"permissions":[]})")));
}

// restoring acts only while the mode is still the default that asking wrote. One document here has
// acceptEdits by now and the other has no permissions at all, so both come back unchanged.
TEST(ClaudeStartModeTest, AModeChosenSinceStays) {
    auto asked = ClaudeStartMode::asking(*OrderedJSON::parse("{}"));
    ASSERT_TRUE(asked);
    auto changed = *OrderedJSON::parse(R"({"permissions":{"defaultMode":"acceptEdits"}})");
    EXPECT_EQ(ClaudeStartMode::restoring(changed, asked->before, asked->madePermissions), changed);
    auto gone = *OrderedJSON::parse(R"({"model":"x"})");
    EXPECT_EQ(ClaudeStartMode::restoring(gone, asked->before, asked->madePermissions), gone);
}

}  // namespace
}  // namespace velmor
