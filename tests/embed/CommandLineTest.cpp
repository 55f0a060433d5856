// The program as its caller runs it: arguments, standard streams, exit status.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "VelmorBuildPaths.h"
#include "embed/Cli.h"
#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

// The CommandLine tests start velmor-embed as a child with an environment built by hand and
// compare its exit status and both output streams, mostly byte for byte. One seeded model folder
// is made before the first test and shared by the suite, so tests may only read it; each test has
// its own temporary folder for the cache. Tests that need a broken model fill a second folder and
// point the environment at that. The ReadWholeFile test at the end calls its function in this
// process and starts no child.
class CommandLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_model = new ModelFolder(); }
    static void TearDownTestSuite() {
        delete s_model;
        s_model = nullptr;
    }
    std::vector<std::string> env() const { return toolEnv(s_model->path(), m_tmp / "cache"); }
    static ModelFolder* s_model;
    TempFolder m_tmp;
};
ModelFolder* CommandLine::s_model = nullptr;

// The whole of standard error for a refusal: prefix, message, one newline. Compared with
// EXPECT_EQ, it also proves that nothing else was written there.
std::string failure(const std::string& message) {
    return "velmor-embed: " + message + "\n";
}

TEST_F(CommandLine, RefusesBadArgumentsWithFixedMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // 0 and 1001 lie just outside the range of -k, and info refuses them too. "Info" shows that
    // commands are case-sensitive, and a --db with no value after it gets the same message as no
    // --db.
    const Case cases[] = {
        {{}, "usage: velmor-embed index|search|serve|embed|tokenize|route|route-serve|bench|info"},
        {{"info", "-k", "0"}, "-k is 1 to 1000"},
        {{"info", "-k", "1001"}, "-k is 1 to 1000"},
        {{"info", "-k", "-5"}, "-k is 1 to 1000"},
        {{"frob"}, "unknown command frob"},
        {{"Info"}, "unknown command Info"},
        {{"index"}, "index needs --db"},
        {{"index", "--db"}, "index needs --db"},
        {{"search", "hello"}, "search needs --db"},
        {{"search", "--db", m_tmp / "s.sqlite"}, "search needs a question"},
        {{"serve"}, "serve needs --db"},
    };
    for (const auto& c : cases) {
        auto r = runEmbed(c.args, env());
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.err, failure(c.message));
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(CommandLine, InfoWritesTheFolderAsJsonWithoutLookingAtIt) {
    // "x" is no number and passes, while the number 0 is refused in the test above. The folder
    // does not exist, and its quotes and slashes must come out escaped.
    auto r = runEmbed({"info", "-k", "x"}, toolEnv("/no/such \"dir\"/m", m_tmp / "cache"));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "{\"model\": \"multilingual-e5-small\", \"dims\": 384, \"dir\": \"\\/no\\/such \\\"dir\\\"\\/m\", "
        "\"max_tokens\": 256}\n");
    // Without the variable the folder is the program's own.
    auto own = ToolProcess::run("velmor-embed", {"info"}, {"PATH=/usr/bin"});
    EXPECT_NE(own.out.find(json(std::string(VELMOR_BIN_DIR))), std::string::npos) << own.out;
}

TEST_F(CommandLine, TokenizePrintsOneListPerLine) {
    // Six lines in, six lists out, so a caller can match them by position; the last line needs no
    // newline. Whatever is not a JSON string gives []. "the cat" is 5 and 6 between the start
    // token 0 and the end token 2, and the empty string still gets the lone piece 4. For "cats",
    // pieces 6 and 13 score -4 - 6 = -10, better than 7, 8 and 13 at -6 - 5 - 6 = -17.
    auto r = runEmbed({"tokenize"}, env(), "\"the cat\"\n5\nnot json\n[]\n\"\"\n\"cats\"");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "[0,5,6,2]\n[]\n[]\n[]\n[0,4,2]\n[0,6,13,2]\n");
    // --max counts the start and end tokens, so 3 leaves room for one piece, and the end token is
    // kept.
    auto limited = runEmbed({"tokenize", "--max", "3"}, env(), "\"the cat dog\"\n");
    EXPECT_EQ(limited.out, "[0,5,2]\n");
    // m_tmp holds no vocabulary, which fails the whole run instead of giving [] for the line.
    auto noVocab = runEmbed({"tokenize"}, toolEnv(m_tmp.path(), m_tmp / "cache"), "\"x\"\n");
    EXPECT_EQ(noVocab.status, 2);
    EXPECT_EQ(noVocab.err, failure("cannot read " + m_tmp / "vocab.tsv"));
}

TEST_F(CommandLine, EmbedChecksEveryLineBeforePrinting) {
    auto r = runEmbed({"embed"}, env(), "\"query: the cat\"\n\"passage: red fish\"\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
    const std::string first = r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(first.front(), '[');
    EXPECT_EQ(first.back(), ']');
    // DIM numbers have DIM - 1 commas between them.
    EXPECT_EQ(std::count(first.begin(), first.end(), ','), DIM - 1);
    EXPECT_EQ(first.find(' '), std::string::npos);

    // The bad line comes second, so an empty output proves that the good first line was held back
    // until the whole input had been checked.
    auto bad = runEmbed({"embed"}, env(), "\"query: fine\"\n42\n\"query: also fine\"\n");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              failure("embed reads one JSON string per line, with its own \"query: \" or \"passage: \""));

    // No input is a success here, while route refuses it.
    auto empty = runEmbed({"embed"}, env(), "");
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "");
}

TEST_F(CommandLine, ModelLoadFailuresNameTheFile) {
    TempFolder dir;
    auto missing = runEmbed({"embed"}, toolEnv(dir.path(), dir / "cache"), "\"x\"\n");
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, failure("cannot load " + dir / "e5-small.weights"));

    // These 18 bytes are too few for the header, and the message is the same as for a missing
    // file.
    writeText(dir / "e5-small.weights", "VLMRENC1 cut short");
    auto cut = runEmbed({"route"}, toolEnv(dir.path(), dir / "cache"), "{}\n");
    EXPECT_EQ(cut.err, failure("cannot load " + dir / "e5-small.weights"));
}

TEST_F(CommandLine, RouteNeedsAValidHeadAndOneRequest) {
    auto empty = runEmbed({"route"}, env(), "");
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.err, failure("route needs a JSON request on stdin"));

    // Only the first of the two requests is answered.
    auto one = runEmbed({"route"}, env(), "{\"kind\":\"click\"}\n{\"kind\":\"capture\"}\n");
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, "{\"door\":\"click\",\"confidence\":1}\n");

    TempFolder dir;
    // The weights and the vocabulary are good copies, so only the head can cause the refusal.
    for (const char* f : {"e5-small.weights", "vocab.tsv"}) std::filesystem::copy_file(*s_model / f, dir / f);
    // routerJson appends the bias to the weights: DIM - 1 zeros make 384 numbers, one short of the
    // 385 a head has. The threshold must lie strictly between 0 and 1.
    const std::pair<const char*, std::string> heads[] = {
        {"384 weights", routerJson(std::vector<double>(DIM - 1, 0.0), 0.1, 0.5)},
        {"threshold 0", routerJson(std::vector<double>(DIM, 0.0), 0.1, 0.0)},
        {"threshold 1", routerJson(std::vector<double>(DIM, 0.0), 0.1, 1.0)},
        {"not json", "{"},
        {"text weight", "{\"weights\": [\"1\"], \"threshold\": 0.5}"},
    };
    for (const auto& [name, text] : heads) {
        writeText(dir / "router.json", text);
        // The head is checked before any request is answered, even a click, which gets confidence
        // 1 in the test above.
        auto r = runEmbed({"route-serve"}, toolEnv(dir.path(), dir / "cache"), "{\"kind\":\"click\"}\n");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.err, failure("router head is missing or invalid: " + dir / "router.json")) << name;
        EXPECT_EQ(r.out, "") << name;
    }
}

TEST_F(CommandLine, RouteServeAnswersEveryLineAndDropsCarriageReturns) {
    // The empty second line and the [] each get an error line, so answers stay in step with the
    // input. The last text scores 0.7 whatever it says: the fixture's weights are all 0 and its
    // bias is 0.7, above the threshold of 0.5.
    auto r =
        runEmbed({"route-serve"}, env(),
                 "{\"kind\":\"click\"}\r\n\n{\"text\":\"hi\",\"sticky\":true}\r\n[]\n{\"text\":\"the cat\"}");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "{\"door\":\"click\",\"confidence\":1}\n{\"error\":\"invalid router request\"}\n"
              "{\"door\":\"turn\",\"confidence\":1}\n{\"error\":\"invalid router request\"}\n"
              "{\"door\":\"turn\",\"confidence\":0.7}\n");
}

// Files are read whole up to the limit and refused past it, at any size around the reader's room.
TEST(ReadWholeFile, ReadsUpToTheLimitAndRefusesMore) {
    TempFolder tmp;
    const std::string path = tmp / "f";
    // The limit is inclusive: 10 bytes pass at 10 and 11 do not, and an empty file passes even at
    // 0. The last case is a little over 3 MiB under a limit of 4 MiB.
    const struct {
        size_t bytes, limit;
        bool read;
    } cases[] = {
        {0, 0, true},   {0, 10, true},   {1, 0, false},
        {10, 10, true}, {11, 10, false}, {(3u << 20) + 7, 4u << 20, true},
    };
    for (const auto& c : cases) {
        std::string text(c.bytes, 'x');
        // A changing letter every 4093 bytes (a, l, w, h and so on) breaks up the run of x, so
        // blocks lost or swapped in reading would show in the comparison.
        for (size_t i = 0; i < text.size(); i += 4093) text[i] = char('a' + i % 26);
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        auto got = readWholeFile(path, c.limit);
        EXPECT_EQ(got.has_value(), c.read) << c.bytes << " bytes, limit " << c.limit;
        if (got) {
            // EXPECT_TRUE on the comparison keeps megabytes of text out of a failure message.
            EXPECT_TRUE(*got == text) << c.bytes << " bytes";
        }
    }
    EXPECT_FALSE(readWholeFile(tmp / "missing", 10));
    EXPECT_FALSE(readWholeFile(tmp / "", 1 << 20)) << "a folder";
}

}  // namespace
}  // namespace velmor::embed::test
