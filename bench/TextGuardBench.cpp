// Speed of the text guards on large input: the secret mask on a megabyte of ordinary prose and
// on a megabyte dense with gate words and near-miss token shapes, and the injected-instruction
// check on inputs built to make backtracking patterns slow.

#include "shared/text/SecretMask.h"
#include "shared/text/TextGuard.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr size_t kMegabyte = 1 << 20;

std::string repeatTo(const std::vector<std::string>& parts, size_t size) {
    std::string out;
    out.reserve(size + 256);
    for (size_t i = 0; out.size() < size; ++i) out += parts[(i * 7 + i / 5) % parts.size()];
    out.resize(size);
    return out;
}

// Prose that holds no gate word of the mask.
std::string prose() {
    return repeatTo({"The ",   "quick ", "brown ",  "fox ",    "jumps ",  "over ",        "the ",
                     "lazy ",  "dog ",   "while ",  "people ", "walk ",   "along ",       "the ",
                     "river ", "under ", "a ",      "warm ",   "summer ", "sun. ",        "Birds ",
                     "sing ",  "in ",    "trees; ", "nobody ", "minds. ", "Ratio = 3:4 ", "\n"},
                    kMegabyte);
}

// Every gate of the mask open, with values that mostly must stay.
std::string dense() {
    return repeatTo({"password: elephant ",
                     "key: top-level-thing ",
                     "token: abc ",
                     "the bearer of bad news ",
                     "a basic understanding ",
                     "sk-short ",
                     "ghx_abcdefghijklmnopqrstuvwxyz ",
                     "AKIA12345 ",
                     "eyJhbGciOi.short ",
                     "https://example.com/a@b ",
                     "clientSecret ",
                     "monkey: banana12 ",
                     "Authorization: none ",
                     "xoxq-123 ",
                     "keyboard: mechanical123 ",
                     "my password is elephant ",
                     "passcode: Monkey's ",
                     "api ",
                     "secretary ",
                     "-----BEGIN PUBLIC KEY----- ",
                     "private key ",
                     "hf_x ",
                     "npm_ ",
                     "pypi- ",
                     "ya29. ",
                     "SG.x ",
                     "xapp- ",
                     "AIza ",
                     "github_pat_ ",
                     "pwd ",
                     "sk_live_ ",
                     "Key=v ",
                     "Token: ok ",
                     "\n"},
                    kMegabyte);
}

void maskBench(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = velmor::SecretMask::mask(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

void BM_MaskProse(benchmark::State& state) {
    static const std::string text = prose();
    maskBench(state, text);
}
BENCHMARK(BM_MaskProse)->Unit(benchmark::kMillisecond);

void BM_MaskDense(benchmark::State& state) {
    static const std::string text = dense();
    maskBench(state, text);
}
BENCHMARK(BM_MaskDense)->Unit(benchmark::kMillisecond);

// A megabyte where every line also carries a secret to replace.
void BM_MaskDenseWithSecrets(benchmark::State& state) {
    static const std::string text = repeatTo(
        {"password=hunter22 ", "Authorization: Bearer abcdefghijklmnop0123 ", "https://u:p4ss@host/ ",
         "ghp_abcdefghijklmnopqrstuvwxyz0123 ", "clientSecret=abcdefgh12 ", "key: elephant ", "\n"},
        kMegabyte);
    maskBench(state, text);
}
BENCHMARK(BM_MaskDenseWithSecrets)->Unit(benchmark::kMillisecond);

void orderBench(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto r = velmor::TextGuard::order(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

// Blank lines: a line-anchored pattern that let leading white space run across lines tried every
// line start against all the lines below it.
void BM_OrderBlankLines(benchmark::State& state) {
    static const std::string text(kMegabyte, '\n');
    orderBench(state, text);
}
BENCHMARK(BM_OrderBlankLines)->Unit(benchmark::kMillisecond);

// Long runs of filler words and white space after every trigger word, none completing a phrase.
void BM_OrderNearMisses(benchmark::State& state) {
    static const std::string text = [] {
        std::string t;
        while (t.size() < kMegabyte) {
            t += "ignore ";
            for (int i = 0; i < 50; ++i) t += "all the ";
            t += "   \t  <|   ## \n  # sys  you are now   do not  tell the   Claude ,  please   ";
        }
        return t;
    }();
    orderBench(state, text);
}
BENCHMARK(BM_OrderNearMisses)->Unit(benchmark::kMillisecond);

// One trigger word followed by filler words for the whole examined length.
void BM_OrderFillerRun(benchmark::State& state) {
    static const std::string text = [] {
        std::string t = "ignore ";
        while (t.size() < velmor::TextGuard::kOrderScanLimit - 30) t += "all ";
        return t + "previous instructions";
    }();
    orderBench(state, text);
}
BENCHMARK(BM_OrderFillerRun)->Unit(benchmark::kMillisecond);

void BM_OrderWhiteSpace(benchmark::State& state) {
    static const std::string text =
        std::string(kMegabyte / 2, ' ') + "ignore" + std::string(kMegabyte / 2, ' ');
    orderBench(state, text);
}
BENCHMARK(BM_OrderWhiteSpace)->Unit(benchmark::kMillisecond);

// Many unclosed comment openers: each would otherwise scan 20,000 characters ahead.
void BM_StripOpenComments(benchmark::State& state) {
    static const std::string text = [] {
        std::string t;
        while (t.size() < kMegabyte) t += "<!-- x ";
        return t;
    }();
    for (auto _ : state) {
        auto r = velmor::TextGuard::strip(text);
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StripOpenComments)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
