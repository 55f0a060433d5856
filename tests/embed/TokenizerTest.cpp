/*
 * Tests how text becomes token ids and how a vocabulary is read. An id is the number of a
 * vocabulary line counted from 0, and encode puts 0 in front and 2 behind when the limit leaves
 * room. A tokenizer can answer its first text from the vocabulary's lines or a lookup file and
 * later ones from a table, so the later tests compare these ways and then turn to lookup files
 * that are stale, damaged or left half written. Tests that need files write them in a temporary
 * folder of their own.
 */
#include "embed/Tokenizer.h"

#include <gtest/gtest.h>

#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

using Ids = std::vector<int32_t>;

// max limits the whole list, both end markers included, so from 2 up it leaves max - 2 ids for the
// text: 3 allows one piece. ids is the full expected list.
struct EncodeCase {
    const char* name;
    std::string text;
    int max;
    Ids ids;
};

TEST(Tokenizer, EncodesWordsMarkersLimitsAndUnknownRuns) {
    const Tokenizer tok = Tokenizer::fromText(kVocab);
    // In these ids 4 is the lone word marker and 3 the unknown id. Some literals are broken before
    // the next letter because \x takes every hex digit that follows: \x07a would be one escape.
    const EncodeCase cases[] = {
        {"two words", "the cat", 256, {0, 5, 6, 2}},
        {"empty text is the lone marker", "", 256, {0, 4, 2}},
        {"one leading space changes nothing", " the cat", 256, {0, 5, 6, 2}},
        {"a trailing space adds the lone marker", "the cat ", 256, {0, 5, 6, 4, 2}},
        {"tab, line break, no-break and zero-width spaces fold into one boundary",
         "the\t\n\xc2\xa0\xe2\x80\x8b"
         "cat",
         256,
         {0, 5, 6, 2}},
        {"a control character between letters goes without a boundary",
         "c\x07"
         "at",
         256,
         {0, 6, 2}},
        {"spaces around a dropped control still fold", "the \x07 cat", 256, {0, 5, 6, 2}},
        {"best split", "cats", 256, {0, 6, 13, 2}},
        {"a run of unknown scalars is one id", "zzzzzz q", 256, {0, 4, 3, 4, 3, 2}},
        {"equal totals: the longer last piece wins", "ab", 256, {0, 20, 2}},
        {"compatibility forms are folded", "\xef\xac\x81", 256, {0, 16, 2}},
        {"full-width letters are folded", "\xef\xbd\x83\xef\xbd\x81\xef\xbd\x94", 256, {0, 6, 2}},
        {"max 1 is only the end marker", "the cat", 1, {2}},
        {"max 2 is start and end", "the cat", 2, {0, 2}},
        {"max 3 stops after the first word", "the cat dog", 3, {0, 5, 2}},
        {"a word that does not fit is cut", "cats cats", 3, {0, 6, 2}},
    };
    for (const auto& c : cases) EXPECT_EQ(tok.encode(c.text, c.max), c.ids) << c.name;
}

TEST(Tokenizer, ReadsVocabularyLinesAsWritten) {
    // Two tabs: the piece runs to the last one. A carriage return spoils the score. Invalid
    // UTF-8 becomes U+FFFD. A repeated piece keeps its first id but still counts for the
    // longest piece and the lowest score.
    const std::string vocab =
        "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n"
        "x\ty\t-1\n"     // 4
        "q\t-3\r\n"      // 5: score 0
        "\xff\t-2\n"     // 6
        "no tab here\n"  // 7: skipped
        "k\t-4\n"        // 8
        "k\t-50\n"       // 9: duplicate
        "\n"             // 10: empty line, still numbered
        "m\t-1\n";       // 11
    const Tokenizer tok = Tokenizer::fromText(vocab);
    // viterbi takes the text as it stands, without the folding and word markers of encode, which
    // would turn this tab into a word boundary.
    EXPECT_EQ(tok.viterbi(U"x\ty"), Ids{4});
    EXPECT_EQ(tok.viterbi(U"\uFFFD"), Ids{6});
    EXPECT_EQ(tok.viterbi(U"k"), Ids{8});
    EXPECT_EQ(tok.viterbi(U"m"), Ids{11});
    // The unknown score lies 10 below the lowest score read: -50 - 10 = -60, taken from the
    // repeated k. The longest piece is x, tab, y with 3 characters; the special names, up to 5
    // characters long, are not counted.
    EXPECT_FLOAT_EQ(tok.unkScore(), -60.0f);
    EXPECT_EQ(tok.maxLen(), 3);
    // q scores 0, better than splitting into anything else.
    EXPECT_EQ(tok.viterbi(U"qq"), (Ids{5, 5}));
    // The special lines never become pieces.
    EXPECT_EQ(tok.viterbi(U"<s>"), Ids{3});
}

TEST(Tokenizer, EmptyVocabularyMakesEverythingUnknown) {
    const Tokenizer tok = Tokenizer::fromText("");
    EXPECT_FLOAT_EQ(tok.unkScore(), -10.0f);
    // With no piece for the word marker, it joins the unknown run of its word, so each word gives
    // one 3 here, not 4 and 3 as with the shared vocabulary. The runs of two words do not merge.
    EXPECT_EQ(tok.encode("hello world", 256), (Ids{0, 3, 3, 2}));
}

TEST(Tokenizer, LongWordWithoutSpacesStaysBoundedAndCut) {
    const Tokenizer tok = Tokenizer::fromText(kVocab);
    const std::string line(1 << 20, 'c');
    auto ids = tok.encode(line, 256);
    ASSERT_EQ(ids.size(), 256u);
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 2);
    EXPECT_EQ(ids[1], 7);  // ▁c, then c after c
    EXPECT_EQ(ids[2], 11);
}

// The first text is split by one pass over the vocabulary's lines, or with the pieces looked up in
// the vocabulary's lookup file, later ones by the whole table: all must give the same ids, whatever
// the lines hold.
TEST(Tokenizer, FirstTextScanAndLookupAgreeWithTheTable) {
    // The piece is 71 characters long, the word marker and 70 letters. Among the texts are a word
    // of 70 letters, which fits it exactly, and one of 71, which leaves a letter over.
    const std::string longPiece = std::string("\xe2\x96\x81") + std::string(70, 'l');
    const std::string odd =
        "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n"
        "\xe2\x96\x81\t-2\n"
        "x\ty\t-1\n"
        "q\t-3\r\n"
        "\xff\t-2\n"
        "\xe2\x96\t-1\n"
        "\xed\xa0\x80\t-1\n"
        "no tab here\n"
        "k\t-4\n"
        "k\t-50\n"
        "\n"
        "\xe2\x96\x81k\t-3\n"
        "\xc3\xa9t\xc3\xa9\t-2\n"
        "\xe2\x96\x81\xe6\x97\xa5\xe6\x9c\xac\t-3\n"
        "m\t-1\n";
    const struct {
        const char* name;
        std::string vocab;
    } vocabs[] = {
        {"the shared vocabulary", kVocab},
        {"odd lines: invalid bytes, a lone surrogate, repeats, no tab", odd},
        {"a piece longer than the scan looks for", std::string(kVocab) + longPiece + "\t-1\n"},
        {"the lowest score written with an exponent",
         std::string(kVocab) + "\xe2\x96\x81zq\t-30\nq\t-1\nw\t-1.5e3\n"},
        {"empty", ""},
    };
    const std::string texts[] = {
        "the cat",
        "cats fish bird zzz",
        "zqz",
        "",
        "k kk qq \xef\xbf\xbd x\ty",
        "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
        "\xff\xfe broken \xe2\x96",
        std::string(70, 'l') + " " + std::string(71, 'l'),
        std::string(2000, 'c'),
    };
    TempFolder dir;
    const std::string vocabPath = dir / "vocab.tsv", lookupPath = dir / "vocab.lookup";
    // Both paths are reused, so from the second round on keepLookup meets the lookup of the
    // previous vocabulary and has to replace it.
    for (const auto& v : vocabs) {
        writeText(vocabPath, v.vocab);
        ASSERT_TRUE(Tokenizer::keepLookup(vocabPath, lookupPath).isOk()) << v.name;
        for (const auto& text : texts)
            for (int max : {256, 3}) {
                // Tokenizers are made anew for each text and limit because only the first text
                // takes the scan or the lookup; a shared one would soon test the table against
                // itself.
                const Tokenizer first = Tokenizer::fromText(v.vocab);
                const Tokenizer looked = Tokenizer::load(vocabPath, lookupPath);
                const Tokenizer built = Tokenizer::fromText(v.vocab);
                ASSERT_GE(built.size(), 0u);  // builds the table before any text
                const Ids want = built.encode(text, max);
                EXPECT_EQ(first.encode(text, max), want)
                    << v.name << ": " << text.substr(0, 40) << " at " << max;
                EXPECT_EQ(looked.encode(text, max), want)
                    << "looked up, " << v.name << ": " << text.substr(0, 40) << " at " << max;
                EXPECT_EQ(looked.encode(text, max), want) << "then by the table, " << v.name;
            }
    }
}

// A lookup made from another vocabulary, or damaged, is never used: the vocabulary is read instead,
// and the next index run makes the lookup anew.
TEST(Tokenizer, StaleOrDamagedLookupsAreNotUsed) {
    TempFolder dir;
    const std::string vocabPath = dir / "vocab.tsv", lookupPath = dir / "vocab.lookup";
    // Here the piece for "the" has id 4, not 5 as in the shared vocabulary, so a stale lookup that
    // was used would show in the ids.
    const std::string other = "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n\xe2\x96\x81the\t-1\n";
    auto lookupNow = [&] {
        std::filesystem::remove(lookupPath);
        EXPECT_TRUE(Tokenizer::keepLookup(vocabPath, lookupPath).isOk());
        std::ifstream in(lookupPath, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    writeText(vocabPath, other);
    const std::string stale = lookupNow();
    writeText(vocabPath, kVocab);
    const std::string current = lookupNow();
    const Ids want = Tokenizer::fromText(kVocab).encode("the cat", 256);
    ASSERT_EQ(want, (Ids{0, 5, 6, 2}));
    ASSERT_EQ(Tokenizer::load(vocabPath, lookupPath).encode("the cat", 256), want);
    // Replacing byte 8 keeps the file's length, so that case cannot be caught by size alone,
    // unlike the cut ones.
    const struct {
        const char* name;
        std::string lookup;
    } cases[] = {
        {"made from another vocabulary", stale},
        {"cut short", current.substr(0, current.size() - 1)},
        {"header only", current.substr(0, 64)},
        {"of another version", current.substr(0, 8) + "\x09" + current.substr(9)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        writeText(lookupPath, c.lookup);
        EXPECT_EQ(Tokenizer::load(vocabPath, lookupPath).encode("the cat", 256), want) << c.name;
    }
    EXPECT_EQ(Tokenizer::load(vocabPath, dir / "missing").encode("the cat", 256), want);
    writeText(lookupPath, stale);
    ASSERT_TRUE(Tokenizer::keepLookup(vocabPath, lookupPath).isOk());
    std::ifstream in(lookupPath, std::ios::binary);
    // The vocabulary file is unchanged since current was made, so the bytes must come out equal.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), current)
        << "a stale lookup is made anew";
    EXPECT_FALSE(Tokenizer::keepLookup(dir / "no-vocab.tsv", dir / "no.lookup").isOk());
}

// In the cache folder: loading finds the lookup an index run made, and the index run removes the
// temporary file of one killed while writing it.
TEST(Tokenizer, IndexRunsKeepOneLookupInTheCache) {
    TempFolder dir;
    const std::string cache = dir / "cache", vocabPath = dir / "vocab.tsv";
    ::setenv("VELMOR_EMBED_CACHE", cache.c_str(), 1);
    writeText(vocabPath, kVocab);
    ASSERT_TRUE(Tokenizer::keepLookup(vocabPath).isOk());
    const std::string lookup = PieceLookup::pathFor(vocabPath);
    ASSERT_TRUE(PieceLookup::open(lookup, vocabPath));
    // The name must follow the pattern of the temporary files: a dot, the lookup's file name, then
    // .tmp- and six characters. substr drops the cache path and its slash.
    const std::string left = cache + "/." + lookup.substr(cache.size() + 1) + ".tmp-AbC123";
    writeText(left, "half");
    // With the lookup gone, the next run has to write one, and the leftover must vanish in that
    // same run.
    std::filesystem::remove(lookup);
    ASSERT_TRUE(Tokenizer::keepLookup(vocabPath).isOk());
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(PieceLookup::open(lookup, vocabPath));
    EXPECT_EQ(Tokenizer::load(vocabPath).encode("the cat", 256), (Ids{0, 5, 6, 2}));
    ::unsetenv("VELMOR_EMBED_CACHE");
}

}  // namespace
}  // namespace velmor::embed::test
