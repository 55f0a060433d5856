/*
 * Checks how per-project permissions and server settings are kept in memory, saved as JSON and
 * read back. Changes go through a store opened on a path, and load turns the file into a body
 * again, but only if the file is private, plain and complete. A file that load refuses is moved
 * aside by open, and the store starts empty. Stores made without a path are checked through body()
 * alone.
 */
#include "velmor_helper/guard/FileProjectStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace std::string_literals;

#include "tests/helper/guard/GuardTestSupport.h"

namespace velmor {
namespace {

using test::TempFolder;

// A file that cannot be opened gives an empty string, not an error.
std::string fileProjectSlurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The digests stay empty, and the print is just a label that tells two yeses with the same words
// and folder apart.
CommandYes yes(std::vector<std::string> words, std::string folder, std::string print) {
    CommandYes y;
    y.words = std::move(words);
    y.folder = std::move(folder);
    y.print = std::move(print);
    // Reads y.folder because the parameter has already been moved from.
    y.roots = {y.folder};
    return y;
}

TEST(FileProjectStore, ChangesAreSavedSortedAndReadBack) {
    TempFolder dir;
    const std::string path = dir / "projects.json";
    {
        auto store = FileProjectStore::open(path);
        store->addPlace("/p", "example.com");
        store->addPlace("/p", "example.com");
        // The s suffix keeps the zero byte inside the string; a plain literal would end at "Bash".
        store->addAlways("/p", "Bash\0make"s);
        store->addAlways("/p", "Bash\0make"s);
        store->setAsk("db", true);
        // Already noted by setAsk, so db must show up only once in seenServers.
        store->noteServer("db");
        store->noteServer("alpha");
        store->addYes("/p", yes({"make"}, "/p", "a"));
        store->addYes("/p", yes({"make"}, "/p", "b"));  // replaces the first: same words and folder
    }
    std::string text = fileProjectSlurp(path);
    EXPECT_EQ(text.rfind("{\"always\":{\"/p\":[", 0), 0u) << text;  // keys sorted, "/" unescaped
    // None of the saved values contains a space, so one found here would come from the formatting.
    EXPECT_EQ(text.find(' '), std::string::npos);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // load insists on a private mode, so a save with wider bits could not be read back.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    auto body = FileProjectStore::load(path);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->places.at("/p"), std::vector<std::string>{"example.com"});
    EXPECT_EQ(body->always->at("/p"), std::vector<std::string>{"Bash\0make"s});
    // Saved in the order first seen, while switches() below returns the names sorted.
    EXPECT_EQ(body->seenServers, (std::vector<std::string>{"db", "alpha"}));
    ASSERT_EQ(body->yeses.at("/p").size(), 1u);
    EXPECT_EQ(body->yeses.at("/p")[0].print, "b");

    FileProjectStore again(path, *body);
    EXPECT_EQ(again.switches().servers, (std::vector<ServerSwitchWire>{{"alpha", false}, {"db", true}}));
    // A project the store has never heard of gives an empty list.
    EXPECT_EQ(again.places("/other"), std::vector<std::string>{});
    EXPECT_EQ(again.always("/other"), std::vector<std::string>{});
}

TEST(FileProjectStore, ListsStopAtTwoHundredButAYesStillReplaces) {
    FileProjectStore store;
    // h0 to h199 fill the list and h200 is dropped, which is why the last entry below is h199.
    for (int i = 0; i < 201; ++i) store.addPlace("/p", "h" + std::to_string(i) + ".example");
    for (int i = 0; i < 200; ++i) store.addYes("/p", yes({"run", std::to_string(i)}, "/p", "old"));
    // The list is already full, but the same words and folder replace the old yes and move it to
    // the end.
    store.addYes("/p", yes({"run", "7"}, "/p", "new"));
    // New words need a place of their own, so this one is dropped and "new" stays last.
    store.addYes("/p", yes({"run", "extra"}, "/p", "x"));
    auto body = store.body();
    EXPECT_EQ(body.places.at("/p").size(), 200u);
    EXPECT_EQ(body.places.at("/p").back(), "h199.example");
    ASSERT_EQ(body.yeses.at("/p").size(), 200u);
    EXPECT_EQ(body.yeses.at("/p").back().print, "new");

    store.setAsk("s", true);
    store.setAsk("s", true);
    EXPECT_EQ(store.body().askServers, std::vector<std::string>{"s"});
    store.setAsk("s", false);
    EXPECT_TRUE(store.body().askServers.empty());
    // Turning the question off removes the server from askServers, yet it stays known.
    EXPECT_EQ(store.body().seenServers, std::vector<std::string>{"s"});
}

TEST(FileProjectStore, RefusesFilesThatAreNotPrivatePlainAndWhole) {
    TempFolder dir;
    // Has no "always" key and still loads, whereas a file without "yeses" is refused below.
    const std::string good = R"({"askServers":[],"places":{"/p":["a.example"]},"seenServers":[],"yeses":{}})";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool loads;
    };
    std::vector<Case> cases = {
        {"private",
         [&](const std::string& p) {
             dir.write(p, good);
             ::chmod((dir / p).c_str(), 0600);
         },
         true},
        {"open to others",
         [&](const std::string& p) {
             dir.write(p, good);
             ::chmod((dir / p).c_str(), 0644);
         },
         false},
        {"second link",
         [&](const std::string& p) {
             dir.write(p, good);
             ::chmod((dir / p).c_str(), 0600);
             // Content and mode are those of the good file; only the link count, now 2, differs.
             ASSERT_EQ(::link((dir / p).c_str(), (dir / (p + "-twin")).c_str()), 0);
         },
         false},
        {"symbolic link",
         [&](const std::string& p) {
             dir.write(p + "-target", good);
             ::chmod((dir / (p + "-target")).c_str(), 0600);
             // The target would load under its own name, so the refusal comes from the link.
             ASSERT_EQ(::symlink((dir / (p + "-target")).c_str(), (dir / p).c_str()), 0);
         },
         false},
        {"no yeses",
         [&](const std::string& p) {
             dir.write(p, R"({"askServers":[],"places":{},"seenServers":[]})");
             ::chmod((dir / p).c_str(), 0600);
         },
         false},
        {"over 8 MiB",
         [&](const std::string& p) {
             // Trailing spaces are valid JSON, which leaves the size as the only reason to refuse.
             dir.write(p, good + std::string(9 * 1024 * 1024, ' '));
             ::chmod((dir / p).c_str(), 0600);
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own name, so no file, link or mode carries over to the next.
        std::string name = "projects" + std::to_string(n++) + ".json";
        c.make(name);
        EXPECT_EQ(FileProjectStore::load(dir / name).has_value(), c.loads) << c.name;
    }
}

TEST(FileProjectStore, AFileThatDoesNotLoadIsMovedAsideNotOverwritten) {
    TempFolder dir;
    const std::string path = dir / "projects.json";
    const std::string kept = R"({"askServers":[],"places":{"/p":["a.example"]},"seenServers":[],"yeses":{}})";
    dir.write("projects.json", kept);
    ::chmod(path.c_str(), 0644);  // a backup tool widened the mode
    std::vector<std::string> said;
    auto store = FileProjectStore::open(path, [&](const std::string& line) { said.push_back(line); });
    EXPECT_TRUE(store->places("/p").empty());
    // This save writes to the original path, where the refused file would be lost had it not been
    // moved first.
    store->addPlace("/q", "b.example");
    ASSERT_EQ(said.size(), 1u);
    std::string aside;
    // Only the start of the new name is fixed, so the folder is searched for it.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (entry.path().filename().string().rfind("projects.json.bad-", 0) == 0) aside = entry.path();
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(fileProjectSlurp(aside), kept);
    // The one message names the moved file, so a person can find the old content again.
    EXPECT_NE(said[0].find(aside), std::string::npos);
    // The path now holds the newly saved file, with a mode that load accepts.
    EXPECT_TRUE(FileProjectStore::load(path));
}

TEST(FileProjectStore, ALeftoverTemporaryFileIsReplacedAndNoSaveLeavesOne) {
    TempFolder dir;
    const std::string path = dir / "projects.json";
    // Sits under the name a save uses for its temporary file; it must neither block the save nor
    // leak into the result.
    dir.write("projects.json.new", "half a save");
    auto store = FileProjectStore::open(path);
    store->addPlace("/p", "a.example");
    EXPECT_FALSE(std::filesystem::exists(path + ".new"));
    EXPECT_EQ(FileProjectStore::load(path)->places.at("/p"), std::vector<std::string>{"a.example"});
}

}  // namespace
}  // namespace velmor
