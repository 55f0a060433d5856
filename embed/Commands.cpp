/*
 * Turns the program's arguments into one command and runs it. runCommand() removes the options
 * common to all commands, then each command takes its own from the same Args. The line-driven
 * commands read standard input and write one line per answer to standard output, while bad usage
 * ends in fail(). The serve variants load their Searcher or Router once and reuse it for each
 * line.
 */
#include "embed/Commands.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "embed/BenchCommand.h"
#include "embed/Cli.h"
#include "embed/Constants.h"
#include "embed/Embedder.h"
#include "embed/IndexCommand.h"
#include "embed/Router.h"
#include "embed/Searcher.h"
#include "embed/Tokenizer.h"

namespace velmor::embed {
namespace {

constexpr const char* kUsage =
    "usage: velmor-embed index|search|serve|embed|tokenize|route|route-serve|bench|info";
constexpr const char* kEmbedLine =
    "embed reads one JSON string per line, with its own \"query: \" or \"passage: \"";

// A line of a long-running command, without the carriage return a Windows-style writer leaves.
bool readServeLine(std::string& line) {
    if (!std::getline(std::cin, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// Line feed to carriage return, next line, and the Unicode line and paragraph separators.
bool isLineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Spaces, tabs and the other white space that is not a line break, off both ends.
std::string trimmedSpaces(const std::string& line) {
    // Works on UTF-16 and moves by whole code points, so a character made of two units is never
    // split. Text that is all blanks gives an empty string.
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(line);
    int32_t start = 0, end = u.length();
    auto blank = [](UChar32 c) { return u_isUWhiteSpace(c) && !isLineBreak(c); };
    while (start < end && blank(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        int32_t prev = u.moveIndex32(end, -1);
        if (!blank(u.char32At(prev))) break;
        end = prev;
    }
    std::string out;
    u.tempSubStringBetween(start, end).toUTF8String(out);
    return out;
}

// Only a JSON string counts: "\"cat\"" gives cat, while a number, an object or broken JSON gives
// nothing.
std::optional<std::string> jsonString(const std::string& line) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_string()) return std::nullopt;
    return j.get<std::string>();
}

// A missing option and one that is no integer both give the fallback. The option and its value
// leave args either way.
long long numberOr(Args& args, const char* name, long long fallback) {
    auto raw = args.value(name);
    if (!raw) return fallback;
    return parseInteger(*raw).value_or(fallback);
}

void printVector(const Vector& v) {
    std::string line = "[";
    char buf[32];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? ",%.6f" : "%.6f", double(v[i]));
        line += buf;
    }
    line += "]\n";
    std::fputs(line.c_str(), stdout);
}

void cmdInfo() {
    std::printf("{\"model\": \"multilingual-e5-small\", \"dims\": %d, \"dir\": %s, \"max_tokens\": %d}\n",
                DIM, json(modelDir()).c_str(), MAX_TOKENS);
}

void cmdEmbed() {
    auto emb = Embedder::load(modelDir());
    // Every line is checked before anything is printed; then texts go one at a time, so memory
    // holds the input's strings but never all the vectors.
    std::vector<std::string> texts;
    std::string line;
    // A carriage return at the end of the line does no harm here, since JSON treats it as white
    // space. An empty line is no JSON string and stops the command.
    while (std::getline(std::cin, line)) {
        auto text = jsonString(line);
        if (!text) fail(kEmbedLine);
        texts.push_back(std::move(*text));
    }
    for (auto& t : texts) {
        printVector(emb->embed({t}).at(0));
        // Swapping with an empty string releases the text's memory at once; clear() could keep it
        // allocated.
        std::string().swap(t);
    }
}

void cmdTokenize(Args& args) {
    Tokenizer tok = Tokenizer::load(modelDir() + "/vocab.tsv");
    long long max = numberOr(args, "--max", MAX_TOKENS);
    if (max < 1) max = 1;  // the list always holds the end marker
    // Bounded to 1048576 so that the conversion to int below cannot overflow.
    if (max > (1 << 20)) max = 1 << 20;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto text = jsonString(line);
        // A line that is no JSON string still prints an empty list, so output lines match input
        // lines one to one.
        if (!text) {
            std::fputs("[]\n", stdout);
            continue;
        }
        auto ids = tok.encode(*text, int(max));
        std::string out = "[";
        for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
        out += "]\n";
        std::fputs(out.c_str(), stdout);
    }
}

void cmdSearch(Args& args, int k) {
    auto db = args.value("--db");
    if (!db) fail("search needs --db");
    std::string question;
    // The words left over become the question, joined by single spaces. Options have to be taken
    // out before this, or they would be searched for as text.
    for (const auto& w : args.words()) question += (question.empty() ? "" : " ") + w;
    if (question.empty()) fail("search needs a question");
    Searcher s(*db, true);
    std::string line = s.search(question, k);
    std::printf("%s\n", line.c_str());
    // For the benchmark of the whole command: where its time went, on standard error.
    if (std::getenv("VELMOR_EMBED_TIMES")) {
        // Read after search(), so the figures cover the query that was just answered.
        const Searcher::Parts& p = s.parts();
        std::fprintf(stderr,
                     "{\"ms\": {\"load\": %.2f, \"encode\": %.2f, \"store\": %.2f, \"search\": %.2f}}\n",
                     p.load, p.encode, p.store, p.search);
    }
}

void cmdServe(Args& args, int k) {
    auto db = args.value("--db");
    if (!db) fail("serve needs --db");
    Searcher s(*db, true);
    // Into a pipe, standard output is normally buffered in large blocks. Line buffering hands over
    // each answer as soon as its newline is written, so a caller waiting for it is not left
    // hanging.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string line;
    while (readServeLine(line)) {
        std::string q = trimmedSpaces(line);
        // A blank line gets no answer at all, so a caller must not wait for one.
        if (q.empty()) continue;
        std::string answer = s.search(q, k);
        std::printf("%s\n", answer.c_str());
    }
}

void cmdRoute() {
    std::string line;
    // The request is read before the router is made, so missing input fails without loading
    // anything.
    if (!readServeLine(line)) fail("route needs a JSON request on stdin");
    auto router = Router::make(modelDir());
    std::printf("%s\n", router->answer(line).c_str());
}

void cmdRouteServe() {
    // Unlike serve, this answers each line it reads, empty ones included.
    auto router = Router::make(modelDir());
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string line;
    while (readServeLine(line)) std::printf("%s\n", router->answer(line).c_str());
}

}  // namespace

// Reads the environment setting first, since the commands rely on ANN_FROM. Returns 0 once a
// command finishes; errors leave through fail() instead.
int runCommand(int argc, char** argv) {
    readAnnFrom();
    // With argc at 0 there is no program name to skip, and the range is empty.
    std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    Args args(std::move(words));
    if (args.empty()) fail(kUsage);
    const std::string command = args.takeFront();
    // Taken out for every command, though only index uses it, so it never ends up in a question.
    // The same goes for -k: "search -k 5 red car" asks for "red car".
    const bool fast = args.flag("--fast");
    int k = 50;
    if (auto raw = args.value("-k")) {
        // Text that is no integer leaves k at 50, while a number outside the range stops the
        // program.
        if (auto v = parseInteger(*raw)) {
            if (*v < 1 || *v > 1000) fail("-k is 1 to 1000");
            k = int(*v);
        }
    }
    if (command == "index") {
        auto db = args.value("--db");
        if (!db) fail("index needs --db");
        cmdIndex(*db, fast);
    } else if (command == "search") {
        cmdSearch(args, k);
    } else if (command == "serve") {
        cmdServe(args, k);
    } else if (command == "embed") {
        cmdEmbed();
    } else if (command == "tokenize") {
        cmdTokenize(args);
    } else if (command == "route") {
        cmdRoute();
    } else if (command == "route-serve") {
        cmdRouteServe();
    } else if (command == "bench") {
        long long n = numberOr(args, "--n", 1000000);
        // hardware_concurrency() may return 0 when the count is unknown, so at least one thread is
        // assumed.
        long long threads = numberOr(args, "--threads", std::max(1u, std::thread::hardware_concurrency()));
        long long queries = numberOr(args, "--queries", 200);
        // Clamped while still signed: a negative count turned into unsigned first would become a
        // huge one.
        cmdBench(n, unsigned(std::clamp(threads, 1LL, 1024LL)), queries);
    } else if (command == "info") {
        cmdInfo();
    } else {
        // fail() does not return, so the flush below is reached only after a known command.
        fail("unknown command " + command);
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace velmor::embed
