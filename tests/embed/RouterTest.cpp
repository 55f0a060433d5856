/*
 * Checks how a router request line becomes an answer line. A line is parsed and its kind, text and
 * sticky flag are checked; what remains is embedded, scored by a linear head and turned into a
 * door with a confidence. Expected answers are compared as exact text, so number formatting counts
 * as much as the decision.
 */
#include "embed/Router.h"

#include <gtest/gtest.h>

#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

TEST(RouterNumber, ShortestRoundTripWithWholeValuesAndSmallExponents) {
    // Whole values keep a ".0", and 0.30000000000000004 needs all its digits to read back as the
    // same double. Plain notation still holds at 0.0001, while 5e-05 takes an exponent of two
    // digits.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},         {0.0, "0.0"},       {0.75, "0.75"},
        {5e-05, "5e-05"},     {0.0001, "0.0001"}, {0.30000000000000004, "0.30000000000000004"},
        {1.5e-07, "1.5e-07"}, {0.5, "0.5"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(Router::number(v), text) << v;
}

// The model folder is shared by the whole suite, so a test that needs another head must write it
// to a folder of its own.
class RouterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_model = new ModelFolder(); }
    static void TearDownTestSuite() {
        delete s_model;
        s_model = nullptr;
    }
    static ModelFolder* s_model;
};
ModelFolder* RouterTest::s_model = nullptr;

TEST_F(RouterTest, DecidesDoorAndClampsConfidence) {
    auto router = Router::make(s_model->path());  // threshold 0.5
    // A score equal to the threshold is a turn. Confidence for "ask" is one minus the score: 0.25
    // gives 0.75, and -0.2 gives 1.2, clamped to 1.0. NaN falls to "ask" with confidence 0.0.
    const std::pair<double, const char*> cases[] = {
        {1.3, R"({"door":"turn","confidence":1.0})"},   {-0.2, R"({"door":"ask","confidence":1.0})"},
        {0.75, R"({"door":"turn","confidence":0.75})"}, {0.5, R"({"door":"turn","confidence":0.5})"},
        {0.25, R"({"door":"ask","confidence":0.75})"},  {std::nan(""), R"({"door":"ask","confidence":0.0})"},
    };
    for (auto [score, line] : cases) EXPECT_EQ(router->decide(score), line) << score;
}

TEST_F(RouterTest, AnswersRequestsInOrderOfTheirChecks) {
    auto router = Router::make(s_model->path());
    const char* invalid = R"({"error":"invalid router request"})";
    const char* needsText = R"({"error":"message text required"})";
    // Click and capture are answered before the text is looked at, so even text 5 passes. Empty
    // text is refused before sticky counts, and only a boolean true is sticky. These fixed answers
    // print 1, not the 1.0 of a scored one.
    const std::pair<const char*, const char*> cases[] = {
        {"", invalid},
        {"[]", invalid},
        {"\"click\"", invalid},
        {"{not json", invalid},
        {R"({"kind":"click","text":5})", R"({"door":"click","confidence":1})"},
        {R"({"kind":"capture"})", R"({"door":"capture","confidence":1})"},
        {R"({"kind":"Click"})", needsText},
        {R"({"kind":"note","text":"the cat"})", needsText},
        {R"({"kind":"message"})", needsText},
        {R"({"text":""})", needsText},
        {R"({"text":7})", needsText},
        {R"({"text":"","sticky":true})", needsText},
        {R"({"text":"the cat","sticky":true})", R"({"door":"turn","confidence":1})"},
        // The head of the fixture has zero weights and bias 0.7: every message scores 0.7.
        {R"({"text":"the cat","sticky":"yes"})", R"({"door":"turn","confidence":0.7})"},
        {R"({"kind":5,"text":"the cat"})", R"({"door":"turn","confidence":0.7})"},
    };
    for (auto [line, answer] : cases) EXPECT_EQ(router->answer(line), answer) << line;
}

TEST_F(RouterTest, ScoresTheMessageEmbeddingWithTheHead) {
    TempFolder dir;
    for (const char* f : {"e5-small.weights", "vocab.tsv"}) std::filesystem::copy_file(*s_model / f, dir / f);
    std::vector<double> weights(DIM, 0.0);
    // With a single weight of 1, the score is the bias 0.25 plus the embedding's first component.
    weights[0] = 1.0;
    writeText(dir / "router.json", routerJson(weights, 0.25, 0.4));
    auto emb = Embedder::load(dir.path());
    // The expected embedding carries the "query: " prefix though the request does not, so the
    // router has to add it itself.
    const double v0 = emb->embed({"query: the red fish"})[0][0];
    auto router = Router::make(dir.path());
    EXPECT_EQ(router->answer(R"({"text":"the red fish"})"), router->decide(0.25 + v0));
}

}  // namespace
}  // namespace velmor::embed::test
