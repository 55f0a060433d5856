/*
 * Holds an optional text type to the behaviour of std::optional<std::string>, then checks the
 * decoding of file entries with optional fields. The first test compares, converts and copies
 * texts; the second decodes small JSON records.
 */
#include <gtest/gtest.h>

#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorOptText.h"

namespace velmor {
namespace {

TEST(VelmorOptText, ReadsLikeAnOptionalText) {
    const VelmorOptText absent;
    const VelmorOptText empty = std::string();
    VelmorOptText word = "tea";
    EXPECT_FALSE(absent);
    EXPECT_TRUE(empty.has_value());
    EXPECT_NE(absent, empty);  // absent and empty are two things
    EXPECT_EQ(absent, std::nullopt);
    EXPECT_EQ(word, "tea");
    EXPECT_EQ(word, std::string("tea"));
    EXPECT_NE(absent, "");
    EXPECT_EQ(absent.value_or("none"), "none");
    EXPECT_EQ(word->size(), 3u);
    EXPECT_THROW(absent.value(), std::bad_optional_access);

    // Copies are deep; conversions both ways keep absence.
    VelmorOptText copy = word;
    *copy += "s";
    EXPECT_EQ(word, "tea");
    EXPECT_EQ(copy, "teas");
    // Needs an implicit conversion: an explicit one would not compile in this form.
    const std::optional<std::string> back = copy;
    EXPECT_EQ(back, "teas");
    EXPECT_EQ(std::optional<std::string>(absent), std::nullopt);
    EXPECT_EQ(VelmorOptText(std::optional<std::string>()), absent);
    copy = absent;
    EXPECT_FALSE(copy);
}

TEST(VelmorOptText, KeepsFileEntriesSmallAndDecodedAsBefore) {
    EXPECT_LT(sizeof(VelmorForYou::File), 160u);
    const auto forYou = VelmorForYou::decode(
        R"({"version":1,"files":[{"key":"k","path":"a.md","title":"","status_words":"done","repo":null}]})");
    ASSERT_TRUE(forYou);
    const auto& f = forYou->files.at(0);
    // The three forms stay apart: "" is present and empty, while a null repo and a summary that
    // was not given both read as absent.
    EXPECT_EQ(f.title, "");
    EXPECT_EQ(f.statusWords, "done");
    EXPECT_FALSE(f.repo);
    EXPECT_FALSE(f.summary);
    // A number where text belongs refuses the whole record, not just that entry.
    EXPECT_FALSE(VelmorForYou::decode(R"({"version":1,"files":[{"key":"k","path":"a.md","title":3}]})"));
}

}  // namespace
}  // namespace velmor
