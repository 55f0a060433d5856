// The stretches a command holds inside quotes are those the shell takes as inert: a card shows
// what stands outside them as marks, so a stretch too many would hide a word the shell runs.
#include "shared/text/ShellReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor {
namespace {

// The quoted texts of `command`, in order.
std::vector<std::string> quotedTexts(const std::string& command) {
    std::vector<std::string> out;
    for (const ShellReader::Span& s : ShellReader::quotedSpans(command))
        out.push_back(command.substr(s.from, s.to - s.from));
    return out;
}

TEST(ShellReader, QuotedSpansAreWhatTheShellTakesAsInert) {
    struct Case {
        std::string command;
        std::vector<std::string> quoted;
    };
    const std::vector<Case> cases = {
        {"ls -la # 'a'", {}},  // a comment holds no quoted string
        {"echo 'a b' \"c d\"", {"a b", "c d"}},
        {"echo '' \"\"", {}},
        {"echo \"it's\" 'say \"hi\"'", {"it's", "say \"hi\""}},
        {"echo \"a\\\"b\"", {"a\\\"b"}},
        {"echo \\\"a b\\\"", {}},                       // escaped quotes open nothing
        {"echo \"x $(rm 'y') z\"", {"x ", "y", " z"}},  // the substitution runs
        {"echo \"a`id`b\"", {"a", "b"}},
        {"echo 'open", {}},  // never closed
        {"echo \"open $(x)", {}},
        {"cat <<'EOF'\n'a'\nEOF\necho 'b'", {"EOF", "b"}},  // a here-document body is no quote
        {"echo $(printf '%s' \"$(echo 'in')\")", {"%s", "in"}},
    };
    for (const Case& c : cases) EXPECT_EQ(quotedTexts(c.command), c.quoted) << c.command;
}

}  // namespace
}  // namespace velmor
