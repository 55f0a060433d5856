/*
 * Writes notices and delivery records into a temporary folder and reads them back, then plants
 * damaged or wrongly made entries next to the good ones. A notice is found by its token alone,
 * while deliveries gather in one record that is appended to, filtered by time and pruned.
 */
#include "Velmor/reminders/ReminderHandover.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <fstream>

namespace velmor {
namespace {

struct ReminderHandoverRig {
    QTemporaryDir dir;
    ReminderHandover handover{dir.path().toStdString()};
};

TEST(ReminderHandover, NoticesRoundTripAndRefuseStrangers) {
    ReminderHandoverRig rig;
    const std::string token = ReminderHandover::newToken();
    EXPECT_TRUE(ReminderHandover::validToken(token));
    const VelmorNotice notice{"mail@home@2026-03-01T09:30:00+01:00", "Reminder", "you wrote \u201Cx\u201D",
                              1.8e9, std::string("velmor-reminder.wav")};
    ASSERT_TRUE(rig.handover.writeNotice(token, notice).isOk());
    struct stat st {};
    ASSERT_EQ(::stat(rig.handover.noticePath(token).c_str(), &st), 0);
    // Only the owner may read or write a notice, and the read checks this again: the same notice
    // opened up to 0644 is refused below.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto back = rig.handover.readNotice(token);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, notice);

    // The near misses have upper case letters, 15 characters and 17 characters; the others are
    // empty or a path, which must not become part of a file name.
    for (const char* bad :
         {"", "0123456789ABCDEF", "0123456789abcde", "../../etc/passwd", "0123456789abcdefg"})
        EXPECT_FALSE(ReminderHandover::validToken(bad)) << bad;
    EXPECT_FALSE(rig.handover.writeNotice("../x", notice).isOk());

    // A link, a file open to others, a folder, garbage: refused.
    const std::string linked = "aaaaaaaaaaaaaaaa", open = "bbbbbbbbbbbbbbbb", folder = "cccccccccccccccc",
                      junk = "dddddddddddddddd";
    // The link leads to a notice that reads well under its own token, so only being a link can get
    // it refused.
    ASSERT_EQ(::symlink(rig.handover.noticePath(token).c_str(), rig.handover.noticePath(linked).c_str()), 0);
    ASSERT_TRUE(rig.handover.writeNotice(open, notice).isOk());
    ::chmod(rig.handover.noticePath(open).c_str(), 0644);
    ::mkdir(rig.handover.noticePath(folder).c_str(), 0700);
    // Set to 0600 afterwards, so that the refusal comes from the content, an id that is a number,
    // and not from the mode.
    std::ofstream(rig.handover.noticePath(junk)) << "{\"id\": 7}";
    ::chmod(rig.handover.noticePath(junk).c_str(), 0600);
    // The last token has no file at all.
    for (const auto& t : {linked, open, folder, junk, std::string("eeeeeeeeeeeeeeee")})
        EXPECT_FALSE(rig.handover.readNotice(t)) << t;

    rig.handover.removeAllNotices();
    EXPECT_FALSE(rig.handover.readNotice(token));
}

TEST(ReminderHandover, DeliveriesSurviveATornLine) {
    ReminderHandoverRig rig;
    ASSERT_TRUE(rig.handover.recordDelivery("a@1", 100).isOk());
    ASSERT_TRUE(rig.handover.recordDelivery("b@1", 200).isOk());
    // The torn text has no line end, so the next record must not be glued to it, or d@1 would be
    // lost as well.
    std::ofstream(rig.handover.recordPath(), std::ios::app) << "{\"id\":\"c@1\",\"a";  // killed mid-append
    ASSERT_TRUE(rig.handover.recordDelivery("d@1", 300).isOk());
    EXPECT_EQ(rig.handover.deliveries(0), (std::set<std::string>{"a@1", "b@1", "d@1"}))
        << "a torn line loses only itself";
    EXPECT_EQ(rig.handover.deliveries(150), (std::set<std::string>{"b@1", "d@1"}));
    rig.handover.pruneDeliveries(150);
    EXPECT_EQ(rig.handover.deliveries(0), (std::set<std::string>{"b@1", "d@1"}));
}

}  // namespace
}  // namespace velmor
