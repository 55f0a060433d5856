#include "embed/EncoderModel.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "embed/Constants.h"
#include "embed/Gelu.h"
#include "embed/Linear.h"
#include "shared/files/UniqueFd.h"

namespace velmor::embed {

static_assert(std::endian::native == std::endian::little, "the weight file is mapped as it lies on disk");

namespace {

uint32_t readU32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Sums are reordered freely (this file is built with -fassociative-math), so these vectorize.
inline float dot(const float* a, const float* b, size_t n) {
    float t = 0;
    for (size_t i = 0; i < n; ++i) t += a[i] * b[i];
    return t;
}

void layerNorm(float* x, size_t n, const float* g, const float* b, float eps) {
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += x[i];
    mean /= double(n);
    double var = 0;
    for (size_t i = 0; i < n; ++i) var += (x[i] - mean) * (x[i] - mean);
    var /= double(n);
    const float inv = float(1.0 / std::sqrt(var + eps));
    const float m = float(mean);
    for (size_t i = 0; i < n; ++i) x[i] = (x[i] - m) * inv * g[i] + b[i];
}

// Products smaller than this many multiplies run on the calling thread alone: handing them out
// costs more than the threads save.
constexpr size_t kShareFrom = size_t(1) << 16;
// The outputs of one product a thread takes at a time: small enough that a thread the scheduler
// takes away holds back little, large enough that claiming costs nothing beside the work.
constexpr size_t kChunkOutputs = 32;
// Beyond this many threads a question's products gain little: they wait on memory.
constexpr unsigned kMostWorkers = 4;

}  // namespace

std::unique_ptr<EncoderModel> EncoderModel::open(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kEncoderHeaderBytes))
        return nullptr;
    unsigned char head[kEncoderHeaderBytes];
    if (::pread(fd.get(), head, sizeof head, 0) != ssize_t(sizeof head) ||
        std::memcmp(head, kEncoderMagic, sizeof kEncoderMagic) != 0 || readU32(head + 8) != kEncoderVersion)
        return nullptr;
    EncoderShape s;
    s.vocab = readU32(head + 12);
    s.hidden = readU32(head + 16);
    s.layers = readU32(head + 20);
    s.heads = readU32(head + 24);
    s.intermediate = readU32(head + 28);
    s.positions = readU32(head + 32);
    s.types = readU32(head + 36);
    uint32_t epsBits = readU32(head + 40);
    std::memcpy(&s.epsilon, &epsBits, 4);
    bool shapeOk = s.vocab > 3 && s.hidden >= uint32_t(DIM) && s.hidden <= 8192 && s.layers <= 64 &&
                   s.heads > 0 && s.hidden % s.heads == 0 && s.intermediate > 0 && s.intermediate <= 65536 &&
                   s.positions >= uint32_t(MAX_TOKENS) && s.types > 0 && s.vocab <= (1u << 24) &&
                   s.positions <= 65536 && s.types <= 1024 && std::isfinite(s.epsilon) && s.epsilon >= 0;
    if (!shapeOk || uint64_t(st.st_size) != kEncoderHeaderBytes + 4 * encoderFloats(s)) return nullptr;
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (map == MAP_FAILED) return nullptr;

    std::unique_ptr<EncoderModel> m(new EncoderModel());
    m->m_shape = s;
    m->m_map = map;
    m->m_mapBytes = size_t(st.st_size);
    const float* p = reinterpret_cast<const float*>(static_cast<const char*>(map) + kEncoderHeaderBytes);
    auto take = [&p](uint64_t n) {
        const float* at = p;
        p += n;
        return at;
    };
    const uint64_t h = s.hidden, in = s.intermediate;
    m->m_tokens = take(uint64_t(s.vocab) * h);
    m->m_positions = take(uint64_t(s.positions) * h);
    m->m_types = take(uint64_t(s.types) * h);
    m->m_embG = take(h);
    m->m_embB = take(h);
    for (uint32_t l = 0; l < s.layers; ++l) {
        Layer L{};
        L.qW = take(h * h), L.qB = take(h);
        L.kW = take(h * h), L.kB = take(h);
        L.vW = take(h * h), L.vB = take(h);
        L.oW = take(h * h), L.oB = take(h);
        L.ln1G = take(h), L.ln1B = take(h);
        L.iW = take(in * h), L.iB = take(in);
        L.fW = take(h * in), L.fB = take(h);
        L.ln2G = take(h), L.ln2B = take(h);
        m->m_layers.push_back(L);
    }
    // Every text reads all the layers' weights but few token rows: the layers are read ahead now,
    // while the caller still reads its vocabulary and store, and mapped in one call at the first
    // prediction instead of a fault every few pages.
    const auto* layers = reinterpret_cast<const char*>(m->m_embB + h);
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const uintptr_t from = reinterpret_cast<uintptr_t>(layers) & ~uintptr_t(page - 1);
    m->m_layerBytes =
        size_t(static_cast<const char*>(map) + st.st_size - reinterpret_cast<const char*>(from));
    m->m_layerStart = reinterpret_cast<void*>(from);
    ::madvise(m->m_layerStart, m->m_layerBytes, MADV_WILLNEED);
    return m;
}

EncoderModel::~EncoderModel() {
    m_workers.reset();
    if (m_map) ::munmap(m_map, m_mapBytes);
}

Workers& EncoderModel::workers() const {
    std::call_once(m_workersMade, [this] {
        m_workers = std::make_unique<Workers>(std::min(kMostWorkers, Workers::processors()));
    });
    return *m_workers;
}

std::optional<std::vector<float>> EncoderModel::predict(const std::vector<int32_t>& inputIds,
                                                        const std::vector<int32_t>& attentionMask) const {
    if (inputIds.size() != attentionMask.size() || inputIds.size() > m_shape.positions) return std::nullopt;
    const size_t H = m_shape.hidden, I = m_shape.intermediate, heads = m_shape.heads, dh = H / heads;
    const float eps = m_shape.epsilon;

    // Masked columns are never attended to and never pooled, so they change no other column:
    // only the unmasked ones are computed, each keeping its own position.
    std::vector<size_t> cols;
    for (size_t j = 0; j < inputIds.size(); ++j) {
        if (attentionMask[j] == 0) continue;
        if (inputIds[j] < 0 || uint32_t(inputIds[j]) >= m_shape.vocab) return std::nullopt;
        cols.push_back(j);
    }
    const size_t T = cols.size();
    std::vector<float> pooled(H, 0.0f);
    if (T == 0) return pooled;
#ifdef MADV_POPULATE_READ
    // Fails harmlessly on kernels before 5.14; the pages then come by faults.
    std::call_once(m_populated, [this] { ::madvise(m_layerStart, m_layerBytes, MADV_POPULATE_READ); });
#endif

    // Each product's outputs are shared out in chunks of whole blocks among the workers, when no
    // other thread has them; every output is summed in the same order whoever computes it.
    std::unique_lock<std::mutex> own(m_workersBusy, std::try_to_lock);
    Workers* crew = own ? &workers() : nullptr;
    struct Product {
        const float *in, *w, *b;
        size_t inW, outW;
        float* y;
    };
    auto products = [&](std::initializer_list<Product> list) {
        size_t multiplies = 0;
        for (const Product& p : list) multiplies += T * p.inW * p.outW;
        if (!crew || multiplies < kShareFrom * list.size()) {
            for (const Product& p : list) linear(p.in, T, p.inW, p.w, p.b, p.outW, p.y);
            return;
        }
        std::vector<std::pair<const Product*, size_t>> chunks;  // a product and its first output
        for (const Product& p : list)
            for (size_t o = 0; o < p.outW; o += kChunkOutputs) chunks.emplace_back(&p, o);
        crew->run(unsigned(chunks.size()), [&](unsigned c) {
            const auto [p, from] = chunks[c];
            linearPart(p->in, T, p->inW, p->w, p->b, from, std::min(p->outW, from + kChunkOutputs), p->outW,
                       p->y);
        });
    };

    std::vector<float> x(T * H), q(T * H), k(T * H), v(T * H), ctx(T * H), tmp(T * H), mid(T * I);
    for (size_t t = 0; t < T; ++t) {
        const float* tok = m_tokens + size_t(inputIds[cols[t]]) * H;
        const float* pos = m_positions + cols[t] * H;
        float* row = &x[t * H];
        for (size_t i = 0; i < H; ++i) row[i] = tok[i] + pos[i] + m_types[i];
        layerNorm(row, H, m_embG, m_embB, eps);
    }
    const float scale = 1.0f / std::sqrt(float(dh));
    std::vector<float> scores(T), qh(dh), kh(T * dh);
    for (const Layer& L : m_layers) {
        products({{x.data(), L.qW, L.qB, H, H, q.data()},
                  {x.data(), L.kW, L.kB, H, H, k.data()},
                  {x.data(), L.vW, L.vB, H, H, v.data()}});
        for (size_t hd = 0; hd < heads; ++hd) {
            const size_t off = hd * dh;
            for (size_t s = 0; s < T; ++s) std::memcpy(&kh[s * dh], &k[s * H + off], dh * sizeof(float));
            for (size_t t = 0; t < T; ++t) {
                float top = -INFINITY;
                for (size_t s = 0; s < T; ++s) {
                    scores[s] = dot(&q[t * H + off], &kh[s * dh], dh) * scale;
                    top = std::max(top, scores[s]);
                }
                float sum = 0;
                for (size_t s = 0; s < T; ++s) sum += (scores[s] = std::exp(scores[s] - top));
                float* out = &ctx[t * H + off];
                std::fill(out, out + dh, 0.0f);
                for (size_t s = 0; s < T; ++s) {
                    const float w = scores[s] / sum;
                    const float* vs = &v[s * H + off];
                    for (size_t d = 0; d < dh; ++d) out[d] += w * vs[d];
                }
            }
        }
        products({{ctx.data(), L.oW, L.oB, H, H, tmp.data()}});
        for (size_t t = 0; t < T; ++t) {
            for (size_t i = 0; i < H; ++i) x[t * H + i] += tmp[t * H + i];
            layerNorm(&x[t * H], H, L.ln1G, L.ln1B, eps);
        }
        products({{x.data(), L.iW, L.iB, H, I, mid.data()}});
        for (float& a : mid) a = gelu(a);
        products({{mid.data(), L.fW, L.fB, I, H, tmp.data()}});
        for (size_t t = 0; t < T; ++t) {
            for (size_t i = 0; i < H; ++i) x[t * H + i] += tmp[t * H + i];
            layerNorm(&x[t * H], H, L.ln2G, L.ln2B, eps);
        }
    }
    for (size_t t = 0; t < T; ++t)
        for (size_t i = 0; i < H; ++i) pooled[i] += x[t * H + i];
    for (float& a : pooled) a /= float(T);
    return pooled;
}

}  // namespace velmor::embed
