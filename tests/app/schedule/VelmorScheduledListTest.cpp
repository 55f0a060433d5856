/*
 * Checks how the runner's reply becomes a list of jobs and how a job is worded for a person. The
 * first tests feed reply texts to parse(), which gives either the whole list or nothing. The later
 * ones set fields on a job directly and look at the name, description and time text derived from
 * them. The last test repeats the time texts with very long input.
 */
#include "Velmor/schedule/VelmorScheduledList.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(VelmorScheduledList, Replies) {
    // jobs is the expected number of jobs, and empty means the whole reply is refused. The JSON
    // runs from the first brace to the end of the text, so a brace in a progress line or words
    // after the object spoil it. One bad job refuses the list. A null field counts as left out,
    // but a null inside a calendar entry is an error, and a number is not taken for a switch.
    struct Case {
        const char* what;
        std::string reply;
        std::optional<std::size_t> jobs;
    } cases[] = {
        {"progress line first", "reading jobs...\n{\"jobs\": []}", 0},
        {"no brace", "nothing here", std::nullopt},
        {"a job with only a name", R"({"jobs":[{"name":"a"}]})", std::nullopt},
        {"a brace before the object", "step {1}\n{\"jobs\":[]}", std::nullopt},
        {"exit as text", R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","exit":"1"}]})",
         std::nullopt},
        {"trailing text", R"({"jobs":[]} more)", std::nullopt},
        {"no jobs key", R"({"other":[]})", std::nullopt},
        {"calendar with a text",
         R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r",)"
         R"("calendar":[{"Hour":"9"}]}]})",
         std::nullopt},
        {"exit as a whole number with a point",
         R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","exit":1.0}]})", 1},
        {"exit as a fraction",
         R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","exit":1.5}]})", std::nullopt},
        {"a null job", R"({"jobs":[null]})", std::nullopt},
        {"a null calendar time",
         R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","calendar":[{"Hour":null}]}]})",
         std::nullopt},
        {"on as a number", R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","on":1}]})",
         std::nullopt},
        {"nulls are absent", R"({"jobs":[{"name":"a","description":"d","when":"w","runs":"r","at":null}]})",
         1},
    };
    for (const auto& c : cases) {
        auto list = VelmorScheduledList::parse(c.reply);
        EXPECT_EQ(list.has_value(), c.jobs.has_value()) << c.what;
        // The check above does not stop the test when it fails, so both sides are tested again
        // before they are read.
        if (list && c.jobs) {
            EXPECT_EQ(list->jobs.size(), *c.jobs) << c.what;
        }
    }
}

TEST(VelmorScheduledList, FieldsFromSnakeCase) {
    // Unknown keys, both inside the job and beside the list, are passed over, so a runner that
    // sends more than this code knows is still understood.
    auto list = VelmorScheduledList::parse(
        R"({"jobs":[{"name":"morning","description":"d","when":"w","runs":"skill","on":true,"uses_model":"yes",)"
        R"("last_run":"2026-01-05T09:00:00Z","cost_usd":0.12,"seconds":4,"unknown":1,)"
        R"("calendar":[{"Hour":9,"Minute":0}],"then":"today"}],"more":true})");
    ASSERT_TRUE(list);
    const auto& job = list->jobs.at(0);
    EXPECT_EQ(job.usesModel, "yes");
    EXPECT_EQ(job.lastRun, "2026-01-05T09:00:00Z");
    EXPECT_EQ(job.costUsd, 0.12);
    EXPECT_EQ(job.then, "today");
    ASSERT_TRUE(job.calendar);
    EXPECT_EQ(job.calendar->at(0).at("Hour"), 9);
    // A copy that differs only in its seconds, 5 instead of 4, must count as a different job.
    auto other = job;
    other.seconds = 5;
    EXPECT_NE(other, job);
}

TEST(VelmorScheduledList, PlainWords) {
    VelmorScheduledJob reminder;
    reminder.runs = "remind";
    reminder.text = "  call the bank\n";
    EXPECT_EQ(reminder.plainName(), "Call the bank");
    EXPECT_EQ(reminder.plainDescription(), "A reminder you asked for.");
    // Text of nothing but blanks counts as no text, and an empty title does not help, so the name
    // falls back to a fixed one.
    reminder.text = "   ";
    reminder.title = "";
    EXPECT_EQ(reminder.plainName(), "A reminder");
    EXPECT_EQ(reminder.plainDescription(), "");

    VelmorScheduledJob job;
    job.runs = "skill";
    job.name = "end-of-day";
    EXPECT_EQ(job.plainName(), "End of day");
    job.name = "tidy-the_inbox";
    job.description = "its own";
    EXPECT_EQ(job.plainName(), "Tidy the inbox");
    EXPECT_EQ(job.plainDescription(), "its own");
    // The job still has its own description from above, yet for this name the built-in sentence
    // wins.
    job.name = "standings";
    EXPECT_EQ(job.plainDescription(), "Checks that each project's page is up to date. No AI.");

    // A bracket is dropped when it names a settings file or key, such as config.json or week_ends,
    // and kept when it tells the person something, as "(on the hour)" does.
    struct Case {
        const char* when;
        const char* plain;
    } cases[] = {
        {"daily at 09:00 (set in config.json)", "daily at 09:00"},
        {"Fridays (see week_ends) at 17:00", "Fridays at 17:00"},
        {"hourly (on the hour)", "hourly (on the hour)"},
        {"daily at 09:00; the model only when there is news", "daily at 09:00"},
        {" \tevery hour\t ", "every hour"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorScheduledJob::plainWhen(c.when), c.plain) << c.when;
}

// The job list is the AI's to write: a "when" a mebibyte long reads like a short one.
TEST(VelmorScheduledListTest, ALongWhenReadsLikeAShortOne) {
    // 1u << 20 is 1,048,576 characters. Matching that starts over at each blank would need time
    // growing with the square of that.
    const std::string big(1u << 20, 'x');
    const std::string blanks(1u << 20, ' ');
    // A bracket ends at its first closing one, so "(a (b)" is judged alone and stays, and one left
    // open stays too. The remark about the model is cut only as the last part of a single line:
    // with a line break after it the text is left as it was.
    struct Case {
        std::string when;
        std::string plain;
    } cases[] = {
        {"daily" + blanks + "(" + big + " config.json " + big + ") at 9", "daily at 9"},
        {"daily (a (b) (" + big + " week_ends)", "daily (a (b)"},
        {"daily (" + big, "daily (" + big},
        {"hourly;" + blanks + "the model only when " + big, "hourly"},
        {"hourly; the model only when " + big + "\nmore", "hourly; the model only when " + big + "\nmore"},
        {"(x) (config.json) (y); z; the model only when", "(x) (y); z"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VelmorScheduledJob::plainWhen(c.when), c.plain) << c.when.substr(0, 20);
}

}  // namespace
}  // namespace velmor
