// The guard's decision over ordinary commands of a 10,000-file project, measured against a floor
// taken in the same run: realpath(3) of the names each command carries plus one byte pass over
// its text. Also the worst whole-size commands (time and peak memory, each in a fresh child) and
// the folder print of 100,000 names against find(1) printing the same facts.
//
// Targets: median decision <= 4x the floor's median; 99th percentile <= 200 us; every whole-size
// command under 2 s and 64 MiB; folder print within 1.5x find. Exits 1 when one is missed.
//
// Usage: GuardRulesBench [--quick]

#include <limits.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "velmor_helper/guard/GuardRules.h"

using namespace velmor;
using Clock = std::chrono::steady_clock;

namespace {

// Keeps fractions of a microsecond, which matter because single decisions are compared at that
// scale.
double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Takes its own copy so the caller's order survives the sort. The index is truncated, with no
// interpolation between neighbours: p = 0.5 over 3 values gives index 1, and p = 0.99 over 3,000
// gives 2969.01, so index 2969. The vector must not be empty, since size() - 1 would wrap around.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

// Creates folders * filesPer small files below root/src. The names src/modD/fileF.c must stay in
// step with the ones realisticCommands builds.
void makeTree(const std::string& root, int folders, int filesPer) {
    for (int d = 0; d < folders; ++d) {
        auto folder = root + "/src/mod" + std::to_string(d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < filesPer; ++f)
            std::ofstream(folder + "/file" + std::to_string(f) + ".c") << "int x;\n";
    }
}

// Each command picks one of the shapes at random and fills in its names from the same generator,
// so the caller's seed settles the whole list. Both ranges are 0 to 99, matching the 100 by 100
// project tree, so the src paths name entries that exist, while names under build and tests do
// not.
std::vector<std::string> realisticCommands(int count, std::mt19937& random) {
    std::uniform_int_distribution<int> mod(0, 99), file(0, 99);
    auto path = [&] {
        return "src/mod" + std::to_string(mod(random)) + "/file" + std::to_string(file(random)) + ".c";
    };
    auto folder = [&] { return "src/mod" + std::to_string(mod(random)); };
    // The lambdas hold references to path, folder, file and random, so they may only be called
    // inside this function.
    std::vector<std::function<std::string()>> shapes = {
        [&] { return "cat " + path(); },
        [&] { return "ls -la " + folder(); },
        [&] { return "grep -rn \"TODO\" " + folder() + " | head -20"; },
        [&] { return "git status --short"; },
        [&] { return "git diff HEAD -- " + path(); },
        [&] { return "git log --oneline -5 -- " + folder(); },
        [&] { return "sed -n '1,40p' " + path(); },
        [&] { return "find " + folder() + " -name '*.c' | wc -l"; },
        [&] { return "npm test"; },
        [&] { return "make -j4 test 2>&1 | tail -30"; },
        [&] { return "python3 -m pytest tests/test_" + std::to_string(file(random)) + ".py -q"; },
        [&] { return "rm -f build/" + std::to_string(file(random)) + ".o"; },
        [&] { return "cp " + path() + " " + path(); },
        [&] { return "echo done > build/out.txt"; },
        [&] { return "cd " + folder() + " && ls"; },
        [&] { return "wc -l " + path() + " " + path() + " " + path(); },
        [&] { return "head -n 50 " + path() + "; tail -n 20 " + path(); },
        [&] { return "mkdir -p build/tmp && touch build/tmp/stamp"; },
        [&] { return "diff -u " + path() + " " + path(); },
        [&] { return "curl -s https://api.github.com/repos/o/r"; },
    };
    std::uniform_int_distribution<std::size_t> shape(0, shapes.size() - 1);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back(shapes[shape(random)]());
    return out;
}

struct Adversary {
    std::string name;
    std::string text;
    // Becomes holdsPushes in the child's context; only the repeated git push entry turns it on.
    bool holds = false;
};

// Repeats whole words and stops strictly below the limit, so the text is never cut inside a word.
// With a limit of 1,048,576, "tee " grows to 1,048,572 characters, because one more word would
// reach the limit. The word must not be empty, or the loop would never end.
std::string repeatTo(const std::string& word) {
    std::string text;
    while (text.size() + word.size() < GuardRules::kMaxCommandCharacters) text += word;
    return text;
}

// Runs one whole-size command in a fresh child; gives seconds and the child's peak in MiB.
std::pair<double, double> inChild(const Adversary& adversary, const std::string& cwd,
                                  const std::string& home) {
    int pipeFds[2];
    // The negative seconds make the caller count this command as missed.
    if (::pipe(pipeFds) != 0) return {-1, -1};
    pid_t pid = ::fork();
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor flushes
    // its copy of the parent's buffered output, which would print the heading again.
    if (pid == 0) {
        ::close(pipeFds[0]);
        GuardContext context;
        context.home = home;
        context.denied = {home + "/.ssh"};
        context.holdsPushes = adversary.holds;
        GuardRequest request;
        request.kind = GuardRequest::Kind::Command;
        request.tool = "Bash";
        request.command = adversary.text;
        request.cwd = cwd;
        // Only the decision is timed; building the context and copying the large text into the
        // request come before the clock starts.
        auto start = Clock::now();
        auto verdict = GuardRules::decide(request, context);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        (void)verdict;
        // The time goes back through the pipe as raw bytes of a double, which works because both
        // ends are the same program.
        ssize_t ignored = ::write(pipeFds[1], &seconds, sizeof seconds);
        (void)ignored;
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // Stays -1 if the child dies before it writes. The parent has closed its own writing end by
    // then, so the read sees end of file instead of blocking forever.
    double seconds = -1;
    ssize_t got = ::read(pipeFds[0], &seconds, sizeof seconds);
    (void)got;
    ::close(pipeFds[0]);
    int status = 0;
    // wait4 reaps this child and gives the usage of that child alone, so one command's peak does
    // not leak into the next one's figure.
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    // Linux reports ru_maxrss in KiB, so dividing by 1024 gives MiB: 65,536 becomes 64.0, which
    // already misses the caller's limit.
    return {seconds, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// Prints inode, permissions, size, change time and modification time for each name. Output goes to
// /dev/null so that no terminal or disk is timed, but starting the shell and find is part of the
// result.
double timeFind(const std::string& root) {
    std::string line = "find " + root + " -printf '%i %m %s %C@ %T@\\n' > /dev/null";
    auto start = Clock::now();
    int status = std::system(line.c_str());
    (void)status;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    bool ok = true;
    // Must be a writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/velmor-guard-bench-XXXXXX";
    std::string root = GuardRules::realOfLongestPart(::mkdtemp(pattern));
    std::string home = root + "/home";
    std::string project = home + "/project";
    // Creates the denied .ssh folder for real; the .aws, .gnupg and .config folders named in the
    // later context are never created.
    std::filesystem::create_directories(home + "/.ssh");
    std::filesystem::create_directories(project);

    // Whole-size commands first, in children forked while this process is still small.
    std::vector<Adversary> adversaries = {
        {"tee tee ...", repeatTo("tee ")},
        {"cp cp ...", repeatTo("cp ")},
        {"rm rm ...", repeatTo("rm ")},
        {"git push git push ... (held)", repeatTo("git push "), true},
        {"cat with paths", repeatTo("cat ./a/b/c ")},
        {"quoted words", repeatTo("echo 'a b' \"c $HOME\" ; ")},
        {"curl hosts", repeatTo("curl h.example ")},
    };
    std::printf("whole-size commands (1 MiB): seconds, peak MiB\n");
    for (const auto& adversary : adversaries) {
        auto [seconds, peak] = inChild(adversary, project, home);
        // The check for seconds >= 0 catches the -1 of a failed pipe or a dead child, which would
        // otherwise pass as very fast.
        bool fine = seconds >= 0 && seconds < 2.0 && peak < 64.0;
        // A miss is only remembered here; the remaining measurements still run, and the exit code
        // reports it at the end.
        ok = ok && fine;
        std::printf("  %-32s %6.3f s %7.1f MiB %s\n", adversary.name.c_str(), seconds, peak,
                    fine ? "" : "MISSED");
    }

    makeTree(project, 100, 100);
    // The fixed seed gives the same commands on each run of the same build, so results can be
    // compared.
    std::mt19937 random(7);
    auto commands = realisticCommands(1000, random);
    GuardContext context;
    context.home = home;
    context.denied = {home + "/.ssh", home + "/.aws", home + "/.gnupg"};
    context.deniedWrite = {home + "/.config"};
    context.writeRoots = {project};

    std::vector<double> floor, decision;
    std::vector<std::pair<double, std::string>> slowest;
    // Each pass goes over the same 1,000 commands, giving 3,000 samples of each kind, or 1,000
    // with --quick.
    for (int pass = 0; pass < (quick ? 1 : 3); ++pass) {
        for (const auto& command : commands) {
            GuardRequest request;
            request.kind = GuardRequest::Kind::Command;
            request.tool = "Bash";
            request.command = command;
            request.cwd = project;
            // The floor: the real path of each name the command carries, and one pass over its bytes.
            auto names = GuardRules::pathNames(request, GuardRules::commandWords(command),
                                               GuardRules::shellWords(command));
            // Extracting the names and making them absolute happens before the clock starts, so
            // the floor pays for neither. From a command such as "cat src/mod3/file7.c", a
            // relative name src/mod3/file7.c becomes that path below the project.
            std::vector<std::string> absolute;
            for (const auto& name : names) absolute.push_back(name[0] == '/' ? name : project + "/" + name);
            auto start = Clock::now();
            char buffer[PATH_MAX];
            unsigned sum = 0;
            for (const auto& name : absolute)
                if (::realpath(name.c_str(), buffer)) sum += static_cast<unsigned char>(buffer[1]);
            for (unsigned char c : command) sum += c;
            floor.push_back(micros(Clock::now() - start));
            // Makes sum count as used, so the compiler cannot drop the byte pass whose cost is
            // being measured.
            asm volatile("" : : "r"(sum));

            // The decision is timed right after the floor of the same command, so a slow moment of
            // the machine tends to touch both figures alike.
            start = Clock::now();
            auto verdict = GuardRules::decide(request, context);
            decision.push_back(micros(Clock::now() - start));
            // The time comes first in the pair, so sorting the pairs orders them by time and only
            // ties fall back to the command text.
            slowest.emplace_back(decision.back(), command);
            asm volatile("" : : "r"(&verdict) : "memory");
        }
    }
    double floorMedian = percentile(floor, 0.5), median = percentile(decision, 0.5),
           p99 = percentile(decision, 0.99);
    // The median is judged relative to this machine's floor, while the 99th percentile has a fixed
    // limit: with a floor median of 5 us the decision median may reach 20 us.
    bool medianFine = median <= 4.0 * floorMedian, p99Fine = p99 <= 200.0;
    ok = ok && medianFine && p99Fine;
    std::printf("decisions over %zu realistic commands:\n", decision.size());
    std::printf("  floor median %.2f us; decision median %.2f us (%.2fx, target <= 4x) %s\n", floorMedian,
                median, median / floorMedian, medianFine ? "" : "MISSED");
    std::printf("  decision 99th percentile %.2f us (target <= 200 us) %s\n", p99, p99Fine ? "" : "MISSED");
    // Sorting through reverse iterators puts the largest times first, so the loop below prints the
    // five slowest samples; one command can appear once per pass.
    std::sort(slowest.rbegin(), slowest.rend());
    for (std::size_t i = 0; i < 5 && i < slowest.size(); ++i)
        std::printf("    slow: %8.1f us  %s\n", slowest[i].first, slowest[i].second.c_str());

    if (!quick) {
        // Lies beside home, not inside the project, so the project's own files are not part of the
        // print.
        auto tree = root + "/print";
        makeTree(tree, 99, 1000);  // 99 folders, 99,000 files, 99,100 names with "src"
        // The print and find take turns over the same tree, so both meet similar cache conditions;
        // the median of three then drops a single outlier such as a cold first round.
        std::vector<double> prints, finds;
        for (int i = 0; i < 3; ++i) {
            auto start = Clock::now();
            auto print = GuardRules::folderPrint({tree});
            prints.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (!print) std::printf("  folder print gave nothing\n");
            finds.push_back(timeFind(tree));
        }
        double printMedian = percentile(prints, 0.5), findMedian = percentile(finds, 0.5);
        bool printFine = printMedian <= 1.5 * findMedian;
        ok = ok && printFine;
        std::printf("folder print of 99,100 names: %.3f s; find -printf %.3f s (%.2fx, target <= 1.5x) %s\n",
                    printMedian, findMedian, printMedian / findMedian, printFine ? "" : "MISSED");
    }
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
