#include "velmor_helper/work/WorkWire.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

TEST(WorkWire, Ids) {
    struct Case {
        std::string id;
        bool ok;
    } cases[] = {
        {"work-20260101-093000-0a1b2c", true},
        {std::string(100, 'a'), true},
        {std::string(101, 'a'), false},
        {"a..b", false},
        {"a.b", true},
        {"-a", false},
        {".a", false},
        {"_a", false},
        {"", false},
        {"a/b", false},
        {"a b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkWire::validID(c.id), c.ok) << c.id;
}

WorkStartWire goodStart() {
    return WorkStartWire{"work-1", "/home/me/p", "fix the build", WorkPlanWire::Way::here, "home", {"/etc"},
                         {}};
}

TEST(WorkWire, StartsAreCheckedInOrder) {
    EXPECT_FALSE(WorkWire::valid(goodStart()));
    struct Case {
        const char* what;
        std::function<void(WorkStartWire&)> edit;
        std::optional<std::string> sentence;
    } cases[] = {
        {"bad id and folder",
         [](auto& s) {
             s.id = "..x";
             s.project = "rel";
         },
         "A piece of work needs an id."},
        {"relative folder", [](auto& s) { s.project = "home/me"; }, "Velmor cannot use that folder."},
        {"folder with line feed", [](auto& s) { s.project = "/a\nb"; }, "Velmor cannot use that folder."},
        {"folder with NUL", [](auto& s) { s.project = std::string("/a\0b", 4); },
         "Velmor cannot use that folder."},
        {"folder of 1,024 bytes", [](auto& s) { s.project = "/" + std::string(1023, 'a'); }, std::nullopt},
        {"folder of 1,025 bytes", [](auto& s) { s.project = "/" + std::string(1024, 'a'); },
         "Velmor cannot use that folder."},
        {"blank words", [](auto& s) { s.words = " \n\t\u2028"; }, "Say what the work is first."},
        {"words of 60,000 bytes", [](auto& s) { s.words = std::string(60000, 'w'); }, std::nullopt},
        {"words of 60,001 bytes", [](auto& s) { s.words = std::string(60001, 'w'); },
         "That is too long for one piece of work."},
        {"256 closed", [](auto& s) { s.closed.assign(256, "/x"); }, std::nullopt},
        {"257 closed", [](auto& s) { s.closed.assign(257, "/x"); }, "Velmor cannot read its own limits."},
        {"relative closed", [](auto& s) { s.closed = {"x"}; }, "Velmor cannot read its own limits."},
        {"empty life", [](auto& s) { s.life = ""; }, "A piece of work needs a life."},
        {"life with a space", [](auto& s) { s.life = "my home"; }, "A piece of work needs a life."},
        {"empty model", [](auto& s) { s.model = ""; }, std::nullopt},
        {"model with a space", [](auto& s) { s.model = "claude opus"; }, "A model name Velmor cannot use."},
        {"model with a no-break space", [](auto& s) { s.model = "a\u2003b"; },
         "A model name Velmor cannot use."},
        {"model of 101 bytes", [](auto& s) { s.model = std::string(101, 'm'); },
         "A model name Velmor cannot use."},
    };
    for (const auto& c : cases) {
        auto start = goodStart();
        c.edit(start);
        EXPECT_EQ(WorkWire::valid(start), c.sentence) << c.what;
    }
}

TEST(WorkWire, Titles) {
    const std::string eighty(80, 't');
    struct Case {
        std::string words;
        std::string title;
    } cases[] = {
        {"\n\r\n  Fix the build \nthen more", "Fix the build"},
        {eighty + "\nrest", eighty},
        {eighty + "u", std::string(79, 't') + "\u2026"},
        {"\n\n\r\n", ""},
        {"   \nsecond", ""},
        {"\u2003Wide space\u2003", "Wide space"},
        {"one\u2028two", "one"},
        // A character of several code points counts once.
        {std::string(79, 'e') + "e\u0301", std::string(79, 'e') + "e\u0301"},
    };
    for (const auto& c : cases) EXPECT_EQ(WorkWire::title(c.words), c.title) << c.words;
}

}  // namespace
}  // namespace velmor
