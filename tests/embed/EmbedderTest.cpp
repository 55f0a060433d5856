/*
 * Holds the encoder, the embedder, the activation and the vector packing to values worked out
 * separately. Reference reads the same seeded weight file as EncoderModel and repeats its forward
 * pass with plain loops, so that the two pooled vectors can be compared number by number. The
 * EmbedderTest cases share one model folder, made before the first of them, and put damaged weight
 * files in a folder of their own. The Gelu, shape and Pack tests need no model.
 */
#include "embed/Embedder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "embed/EncoderModel.h"
#include "embed/Gelu.h"
#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

// The same model computed the plain way in double precision, over the whole padded input with an
// additive mask, reading the weight file with its own offsets.
class Reference {
public:
    // Expects a good weight file and checks nothing itself; the test opens the same file with
    // EncoderModel first.
    explicit Reference(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> head(kEncoderHeaderBytes);
        in.read(head.data(), std::streamsize(head.size()));
        // memcpy reads the four bytes in the machine's own order and with no demand on alignment.
        auto u32 = [&](size_t at) {
            uint32_t v;
            std::memcpy(&v, &head[at], 4);
            return v;
        };
        m_s.vocab = u32(12), m_s.hidden = u32(16), m_s.layers = u32(20), m_s.heads = u32(24);
        m_s.intermediate = u32(28), m_s.positions = u32(32), m_s.types = u32(36);
        std::memcpy(&m_s.epsilon, &head[40], 4);
        // The number of floats follows from the shape, so the header fields have to be set before
        // this line.
        std::vector<float> f(encoderFloats(m_s));
        in.read(reinterpret_cast<char*>(f.data()), std::streamsize(f.size() * 4));
        // Widened to double here, so the arithmetic in run is double throughout.
        m_w.assign(f.begin(), f.end());
    }

    // Returns the mean of the last layer's rows where mask is 1, not scaled to unit length. ids
    // and mask must be equally long, with at least one 1 in the mask, or the mean divides by zero.
    std::vector<double> run(const std::vector<int32_t>& ids, const std::vector<int32_t>& mask) const {
        // The heads split the hidden size evenly: 384 / 4 gives dh = 96 in the fixture's shape.
        const size_t H = m_s.hidden, I = m_s.intermediate, L = ids.size(), nh = m_s.heads, dh = H / nh;
        size_t at = 0;
        // Hands out the next n weights: at moves on by n, and subtracting n again gives the start
        // of the block. The order of the take calls is therefore the layout of the file; swapping
        // two of them would read the wrong weights without any error.
        auto take = [&](size_t n) { return &m_w[(at += n) - n]; };
        const double* tok = take(m_s.vocab * H);
        const double* pos = take(m_s.positions * H);
        const double* typ = take(m_s.types * H);
        const double* g0 = take(H);
        const double* b0 = take(H);
        using M = std::vector<std::vector<double>>;
        // Layer normalisation in place. Mean and variance are complete before the first value
        // changes, the variance divides by the full count, and epsilon inside the root keeps a
        // constant row from dividing by zero.
        auto norm = [&](std::vector<double>& x, const double* g, const double* b) {
            double mean = 0, var = 0;
            for (double v : x) mean += v;
            mean /= double(x.size());
            for (double v : x) var += (v - mean) * (v - mean);
            var /= double(x.size());
            for (size_t i = 0; i < x.size(); ++i)
                x[i] = (x[i] - mean) / std::sqrt(var + m_s.epsilon) * g[i] + b[i];
        };
        // The weights lie row by row, one row per output, so the weight from input i to output o
        // is at o * inputs + i.
        auto lin = [](const M& x, const double* w, const double* b, size_t out) {
            M y(x.size(), std::vector<double>(out));
            for (size_t t = 0; t < x.size(); ++t)
                for (size_t o = 0; o < out; ++o) {
                    double s = b[o];
                    for (size_t i = 0; i < x[t].size(); ++i) s += w[o * x[t].size() + i] * x[t][i];
                    y[t][o] = s;
                }
            return y;
        };
        M x(L, std::vector<double>(H));
        for (size_t t = 0; t < L; ++t) {
            // typ is indexed by i alone, so each token gets the row of type 0.
            for (size_t i = 0; i < H; ++i) x[t][i] = tok[size_t(ids[t]) * H + i] + pos[t * H + i] + typ[i];
            norm(x[t], g0, b0);
        }
        for (uint32_t l = 0; l < m_s.layers; ++l) {
            // Declarators in one declaration are initialised from left to right, so these takes
            // follow the file's order.
            const double *qW = take(H * H), *qB = take(H), *kW = take(H * H), *kB = take(H),
                         *vW = take(H * H), *vB = take(H), *oW = take(H * H), *oB = take(H), *g1 = take(H),
                         *b1 = take(H);
            const double *iW = take(I * H), *iB = take(I), *fW = take(H * I), *fB = take(H), *g2 = take(H),
                         *b2 = take(H);
            M q = lin(x, qW, qB, H), k = lin(x, kW, kB, H), v = lin(x, vW, vB, H),
              ctx(L, std::vector<double>(H));
            for (size_t h = 0; h < nh; ++h)
                for (size_t t = 0; t < L; ++t) {
                    std::vector<double> p(L);
                    // The start value lies below even a masked score of about -1e30, so the first
                    // score replaces it.
                    double top = -1e300, sum = 0;
                    for (size_t s = 0; s < L; ++s) {
                        double d = 0;
                        for (size_t j = 0; j < dh; ++j) d += q[t][h * dh + j] * k[s][h * dh + j];
                        // The mask acts on the attended position s, not on t: padded rows are
                        // still computed, but no row draws on them, and the pooling leaves them
                        // out.
                        p[s] = d / std::sqrt(double(dh)) + (mask[s] ? 0.0 : -1e30);
                        top = std::max(top, p[s]);
                    }
                    // Subtracting the largest score keeps every exponent at or below 0, so exp
                    // cannot overflow; a masked score near -1e30 becomes exactly 0. The sum is
                    // gathered in the same pass.
                    for (double& e : p) sum += (e = std::exp(e - top));
                    for (size_t s = 0; s < L; ++s)
                        for (size_t j = 0; j < dh; ++j) ctx[t][h * dh + j] += p[s] / sum * v[s][h * dh + j];
                }
            M a = lin(ctx, oW, oB, H);
            for (size_t t = 0; t < L; ++t) {
                // The input is added back first and the sum normalised after; the feed-forward
                // half below keeps the same order.
                for (size_t i = 0; i < H; ++i) x[t][i] += a[t][i];
                norm(x[t], g1, b1);
            }
            M mid = lin(x, iW, iB, I);
            // The exact activation with erf, the same formula the Gelu test uses.
            for (auto& row : mid)
                for (double& e : row) e = 0.5 * e * (1 + std::erf(e / std::sqrt(2.0)));
            M o = lin(mid, fW, fB, H);
            for (size_t t = 0; t < L; ++t) {
                for (size_t i = 0; i < H; ++i) x[t][i] += o[t][i];
                norm(x[t], g2, b2);
            }
        }
        std::vector<double> pooled(H);
        double n = 0;
        for (size_t t = 0; t < L; ++t) {
            if (!mask[t]) continue;
            n += 1;
            for (size_t i = 0; i < H; ++i) pooled[i] += x[t][i];
        }
        for (double& e : pooled) e /= n;
        return pooled;
    }

private:
    EncoderShape m_s;
    std::vector<double> m_w;
};

class EmbedderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_model = new ModelFolder(); }
    static void TearDownTestSuite() {
        delete s_model;
        s_model = nullptr;
    }
    static ModelFolder* s_model;
};
ModelFolder* EmbedderTest::s_model = nullptr;

TEST_F(EmbedderTest, EncoderMatchesDoublePrecisionReferenceWithPadding) {
    auto model = EncoderModel::open(*s_model / "e5-small.weights");
    ASSERT_TRUE(model);
    const Reference ref(*s_model / "e5-small.weights");
    const std::vector<std::vector<int32_t>> inputs = {
        {0, 5, 6, 2}, {0, 2}, {0, 22, 23, 24, 25, 12, 6, 5, 4, 13, 2}};
    for (const auto& tokens : inputs) {
        for (size_t L : {size_t(16), size_t(32)}) {
            // Padding is id 1, the vocabulary's <pad>, with mask 0. Running the same tokens at 16
            // and at 32 shows that the amount of padding does not disturb the result.
            std::vector<int32_t> ids(L, 1), mask(L, 0);
            for (size_t j = 0; j < tokens.size(); ++j) ids[j] = tokens[j], mask[j] = 1;
            auto got = model->predict(ids, mask);
            ASSERT_TRUE(got);
            auto want = ref.run(ids, mask);
            ASSERT_EQ(got->size(), want.size());
            double worst = 0;
            for (size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs((*got)[i] - want[i]));
            // The limit is on the worst single component, as an absolute difference.
            EXPECT_LT(worst, 2e-4) << "tokens " << tokens.size() << " at length " << L;
        }
    }
}

TEST_F(EmbedderTest, RefusesWeightFilesCutShortOrOfAnotherShape) {
    TempFolder dir;
    const std::string good = *s_model / "e5-small.weights";
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four bytes are one float: one weight too few here and one too many in "long", so the file
    // size has to match the shape exactly.
    writeText(dir / "cut", bytes.substr(0, bytes.size() - 4));
    writeText(dir / "long", bytes + "xxxx");
    std::string other = bytes;
    other[16] = 0;  // hidden 256 + 128: below DIM
    writeText(dir / "narrow", other);
    std::string magic = bytes;
    magic[0] = 'X';
    writeText(dir / "magic", magic);
    writeText(dir / "empty", "");
    // "missing" is never written, so it stands for a path with no file.
    for (const char* name : {"cut", "long", "narrow", "magic", "empty", "missing"})
        EXPECT_FALSE(EncoderModel::open(dir / name)) << name;
    // The unedited file opens, so the refusals above come from the edits.
    EXPECT_TRUE(EncoderModel::open(good));
}

TEST_F(EmbedderTest, EmbedsUnitVectorsInInputOrderWhatEverTheirLength) {
    auto emb = Embedder::load(s_model->path());
    // The longest text comes first and the lengths differ, so an embedder that grouped texts by
    // length would have to put the results back in order.
    const std::vector<std::string> texts = {"passage: the cat the cat the cat the cat the cat", "query: dog",
                                            "passage: red"};
    auto all = emb->embed(texts);
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < texts.size(); ++i) {
        auto one = emb->embed({texts[i]});
        double len = 0;
        for (int d = 0; d < DIM; ++d) {
            // Embedding a text alone must give the same numbers as embedding it among others, to
            // within a few float steps.
            EXPECT_FLOAT_EQ(all[i][size_t(d)], one[0][size_t(d)]);
            len += double(all[i][size_t(d)]) * all[i][size_t(d)];
        }
        EXPECT_NEAR(len, 1.0, 1e-5);
    }
    EXPECT_TRUE(emb->embed({}).empty());
}

// The activation's rational erf against the exact form in double precision, from deep negative to
// far positive: within 1.5e-6 of the value (relative to it, or absolute below 1). The worst is in
// the negative tail, where 1 + erf cancels (std::erf in floats: 1e-7 there).
TEST(Gelu, FollowsTheExactFormWithinFloatRounding) {
    double worst = 0, at = 0;
    // 1/1024 is a power of two, so the sum stays exact and the loop reaches 12 itself, after 24577
    // points.
    for (double v = -12; v <= 12; v += 1.0 / 1024) {
        const float a = float(v);
        const double want = 0.5 * double(a) * (1 + std::erf(double(a) / std::sqrt(2.0)));
        // Dividing by at least 1 makes the error relative for large values and absolute for small
        // ones, where a relative error would blow up near 0.
        const double off = std::fabs(double(gelu(a)) - want) / std::max(1.0, std::fabs(want));
        if (off > worst) worst = off, at = v;
    }
    EXPECT_LT(worst, 1.5e-6) << "at " << at;
    // Exact at zero and far outside the scanned range, where the curve has become the value itself
    // or 0.
    EXPECT_EQ(gelu(0.0f), 0.0f);
    EXPECT_EQ(gelu(30.0f), 30.0f);
    EXPECT_EQ(gelu(-30.0f), 0.0f);
}

TEST(EmbedderShapes, RunsAtTheSmallestShapeThatHoldsTheText) {
    // The pairs sit on both sides of a step: 16 stays at 16 and 17 moves to 32, 64 stays and 65
    // moves to 128. A count above 256 still gets 256.
    const std::pair<size_t, int> cases[] = {{1, 16},   {16, 16},   {17, 32},  {64, 64},
                                            {65, 128}, {256, 256}, {300, 256}};
    for (auto [count, shape] : cases) EXPECT_EQ(Embedder::shapeFor(count), shape) << count;
}

TEST(Pack, ScalesRoundsHalfAwayAndClamps) {
    // With no largest value to divide by, the scale falls back to 1 and the codes are 0.
    std::vector<float> zero(DIM, 0.0f);
    Blob z = pack(zero);
    float scale;
    std::memcpy(&scale, z.data(), 4);
    EXPECT_EQ(scale, 1.0f);
    for (int i = 0; i < DIM; ++i) EXPECT_EQ(z[size_t(4 + i)], 0);

    // Largest magnitude 127 scales: scale 1, so the codes are the values rounded.
    std::vector<float> v(DIM, 0.0f);
    // The scale is the largest magnitude over 127, here 127 / 127 = 1. Halves go away from zero,
    // so 2.5 gives 3 and -2.5 gives -3, while 0.49 gives 0.
    v[0] = -127.0f, v[1] = 2.5f, v[2] = -2.5f, v[3] = 0.49f, v[4] = 126.5f;
    Blob b = pack(v);
    std::memcpy(&scale, b.data(), 4);
    EXPECT_EQ(scale, 1.0f);
    const int8_t* codes = reinterpret_cast<const int8_t*>(b.data() + 4);
    EXPECT_EQ(codes[0], -127);
    EXPECT_EQ(codes[1], 3);
    EXPECT_EQ(codes[2], -3);
    EXPECT_EQ(codes[3], 0);
    EXPECT_EQ(codes[4], 127);
    // bytes gives the same codes as pack, without the scale in front.
    Codes c = bytes(v);
    EXPECT_EQ(0, std::memcmp(c.data(), codes, DIM));

    // A positive largest value becomes exactly 127 with the little-endian scale in front.
    std::vector<float> w(DIM, 0.01f);
    // The scale is 0.5 / 127, about 0.0039, so 0.5 itself becomes 127.
    w[7] = 0.5f;
    Blob p = pack(w);
    // The first 4 bytes hold the scale, so code 7 is at byte 11; 4 + 384 makes the 388 bytes
    // checked below.
    EXPECT_EQ(int8_t(p[4 + 7]), 127);
    std::memcpy(&scale, p.data(), 4);
    EXPECT_FLOAT_EQ(scale, 0.5f / 127.0f);
    EXPECT_EQ(p.size(), 388u);
}

}  // namespace
}  // namespace velmor::embed::test
