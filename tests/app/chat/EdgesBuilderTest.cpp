#include "Velmor/chat/EdgesBuilder.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

using Life = EdgesBuilder::Life;
using Strings = std::vector<std::string>;

const Strings kFixed = {"/home/ada/.ssh", "/home/ada/.aws", "/home/ada/.gnupg",
                        "/home/ada/.local/share/keyrings"};

EdgesBuilder::Places places() {
    EdgesBuilder::Places p;
    p.home = "/home/ada";
    return p;
}

TEST(EdgesBuilderTest, DeniedPlacesComeInTheirFixedOrderWithoutRepeats) {
    auto p = places();
    p.secrets = {"/home/ada/.ssh/", "/home/ada/.netrc"};
    p.velmor = {"/usr/lib/velmor", "/home/ada/.local/share/velmor"};
    p.helper = {"/run/user/1000/velmor"};
    p.agentConfig = {"/home/ada/.gemini"};
    p.clients = {"/srv/client"};
    std::vector<Life> lives = {
        {{"home"}, {"/home/ada/work"}, {"/home/ada/work/private"}},
        {{"club"}, {"/home/ada/club", "/home/ada/.ssh"}, {"/home/ada/club/minutes"}},
    };
    Edges e = EdgesBuilder::build({"home"}, lives, p, {"b.example", "a.example", "b.example"});
    EXPECT_EQ(e.writeRoots, Strings{"/home/ada/work"});
    Strings denied = kFixed;
    for (const char* s :
         {"/home/ada/.netrc", "/usr/lib/velmor", "/home/ada/.local/share/velmor", "/run/user/1000/velmor",
          "/home/ada/.claude", "/home/ada/.codex", "/home/ada/.gemini", "/home/ada/work/private",
          "/home/ada/club/minutes", "/home/ada/club", "/srv/client"})
        denied.push_back(s);
    EXPECT_EQ(e.denyRead, denied);
    EXPECT_EQ(e.denyWrite, denied);
    EXPECT_EQ(e.networkAllow, (Strings{"a.example", "b.example"}));
    EXPECT_TRUE(e.commandsMayAskToLeaveSandbox);
}

TEST(EdgesBuilderTest, EdgeCasesOfLives) {
    // A wanted life that is missing: no write roots, every life's folders denied.
    Edges missing = EdgesBuilder::build({"home"}, {{{"a"}, {"/x"}, {}}, {{"b"}, {"/y"}, {}}}, places(), {});
    EXPECT_TRUE(missing.writeRoots.empty());
    EXPECT_EQ(Strings(missing.denyRead.end() - 2, missing.denyRead.end()), (Strings{"/x", "/y"}));

    // Two lives with the wanted id: the first gives the roots, neither is "other", both noAI lists count.
    Edges twice = EdgesBuilder::build(
        {"home"}, {{{"home"}, {"/one"}, {"/k1"}}, {{"home"}, {"/two"}, {"/k2"}}}, places(), {});
    EXPECT_EQ(twice.writeRoots, Strings{"/one"});
    EXPECT_EQ(Strings(twice.denyRead.end() - 2, twice.denyRead.end()), (Strings{"/k1", "/k2"}));

    // A detour through ".." standardises to the plain folder, kept once at its first place.
    Edges detour =
        EdgesBuilder::build({"home"}, {{{"home"}, {"/w/a/../b/", "/w/b", "/w/./c"}, {}}}, places(), {});
    EXPECT_EQ(detour.writeRoots, (Strings{"/w/b", "/w/c"}));

    // A write root that is also kept from the AI stays a root and is denied too.
    Edges both = EdgesBuilder::build({"home"}, {{{"home"}, {"/w"}, {"/w"}}}, places(), {});
    EXPECT_EQ(both.writeRoots, Strings{"/w"});
    EXPECT_EQ(both.denyRead.back(), "/w");
}

TEST(EdgesBuilderTest, EmptyInputStillDeniesSecretsAndAgentFolders) {
    auto p = places();
    p.home = "/home/ada/./sub/..";
    Edges e = EdgesBuilder::build({"home"}, {}, p, {});
    Strings denied = kFixed;
    denied.push_back("/home/ada/.claude");
    denied.push_back("/home/ada/.codex");
    EXPECT_EQ(e.denyRead, denied);
    EXPECT_TRUE(e.writeRoots.empty());
    EXPECT_TRUE(e.networkAllow.empty());
    EXPECT_TRUE(e.commandsMayAskToLeaveSandbox);
}

}  // namespace
}  // namespace velmor
