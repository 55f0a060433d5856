/*
 * Checks text edits on a manual that must leave everything outside their target as it was, line
 * ends included. fill swaps the body under one "## " heading or appends that section, and dated
 * rewrites date lines.
 */
#include "Velmor/docs/VelmorManual.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(VelmorManual, FillReplacesOrAppendsOneSection) {
    struct Case {
        const char* manual;
        const char* section;
        const char* body;
        const char* want;
    };
    // A section reaches to the next "## " heading, so "### sub" goes with the old body. A blank
    // body changes nothing.
    const Case cases[] = {
        {"a", "S", " \n\t", "a"},
        {"a", "S", "x", "a\n\n## S\n\nx\n"},
        {"# M\n## S\nold\n### sub\n## T\nkeep\n", "S", "new", "# M\n## S\n\nnew\n\n## T\nkeep\n"},
        {"# M\n## S\nold\nmore", "S", "x\ny", "# M\n## S\n\nx\ny\n"},
        // Line ends of the manual are kept, and its headings match without their carriage return.
        {"# M\r\n## S\r\nold\r\n## T\r\n", "S", "new", "# M\r\n## S\r\n\r\nnew\r\n\r\n## T\r\n"},
        {"# M\r\n", "S", "x", "# M\r\n\r\n## S\r\n\r\nx\r\n"},
        // A body line that would start a section is escaped.
        {"## S\nold\n", "S", "line\n## Not a section", "## S\n\nline\n\\## Not a section\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorManual::fill(c.manual, c.section, c.body), c.want) << c.manual;
    }
}

// Without the escape, a second fill would end S at the body's own "## heading" and leave the old
// tail behind.
TEST(VelmorManual, FillingTwiceGivesTheSameText) {
    for (const char* manual : {"# M\n", "# M\r\n## S\r\nold\r\n", "# M\n## S\nold\n## T\nt\n"}) {
        for (const char* body : {"x", "two\nlines", "has\n## heading"}) {
            const std::string once = VelmorManual::fill(manual, "S", body);
            EXPECT_EQ(VelmorManual::fill(once, "S", body), once) << manual << " / " << body;
        }
    }
}

// "updated: " must match in case and with its space.
TEST(VelmorManual, DatedRenewsEveryUpdatedLine) {
    EXPECT_EQ(VelmorManual::dated("# M\nupdated: 2020-01-01\nx\nupdated: old\r\nupdated:2020\nUpdated: x",
                                  "2025-06-01"),
              "# M\nupdated: 2025-06-01\nx\nupdated: 2025-06-01\r\nupdated:2020\nUpdated: x");
    EXPECT_EQ(VelmorManual::dated("no line", "2025-06-01"), "no line");
}

}  // namespace
}  // namespace velmor
