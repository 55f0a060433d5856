/*
 * Checks which hosts GuardRules finds in commands, web fetches and tool arguments, and which of
 * them lead to a question. exitsOf and hostsOf show the raw finds, before anything is filtered
 * out. firstExit and decide then work with a GuardContext, whose chosen hosts and received
 * addresses can take a question away. Most tests are tables that pair a command with the exact
 * host expected, so a change in parsing shows up as the row it broke.
 */
#include <gtest/gtest.h>

#include "tests/helper/guard/GuardTestSupport.h"

namespace velmor {
namespace {

using GuardRules::Exit;

// A request without a command, such as a fetch or a tool call, goes in with an empty command list,
// and its exits come from its addresses or arguments.
std::vector<Exit> exitsOf(const GuardRequest& r) {
    return GuardRules::exitHosts(
        r, r.command ? GuardRules::commandWords(*r.command) : GuardRules::CommandList{});
}

// Order and repeats are kept, so a test sees each find and not just the set of hosts.
std::vector<std::string> hostsOf(const std::string& command) {
    std::vector<std::string> hosts;
    for (const auto& e : exitsOf(guardtest::bash(command))) hosts.push_back(e.host);
    return hosts;
}

TEST(NetworkExits, CommandExitsFromEveryRoad) {
    using Hosts = std::vector<std::string>;
    // Lists are compared whole, repeats included: a host found in several ways is listed once for
    // each find, as api.example.com is three times in the first row. Names come out in lower case
    // and without their port. Values of options that name no host, such as curl's -o and -H, add
    // nothing, while --resolve adds the address it points to as well.
    const std::pair<const char*, Hosts> cases[] = {
        {"curl https://Api.Example.com/docs", {"api.example.com", "api.example.com", "api.example.com"}},
        {"curl -x proxy.example:3128 example.org/x",
         {"proxy.example", "proxy.example", "proxy.example", "example.org", "proxy.example"}},
        {"curl -xproxy.example:3128 -s", {"proxy.example"}},
        {"curl -o out.example.com", {}},
        {"curl -H host.example -o x.example y.example", {"y.example"}},
        {"ALL_PROXY=socks5h://gate.example x", {"gate.example", "gate.example"}},
        {"curl --resolve a.example:443:10.0.0.5 https://a.example/",
         {"a.example", "a.example", "10.0.0.5", "a.example", "10.0.0.5", "a.example", "a.example"}},
        {"ssh deploy@build-box uptime", {"build-box"}},
        {"scp f deploy@build-box:/srv", {"build-box"}},
        {"nc -l 8080", {"8080"}},
        {"git clone ssh://git@code-box/r.git",
         {"an address Velmor cannot read", "an address Velmor cannot read"}},
        {"open file:///tmp/x", {}},
        // The values of a network program's own options are not its host.
        {"ssh -p 22 h.example", {"h.example"}},
        {"ssh -i key -l me -o X=y box", {"box"}},
        {"ping -c 3 8.8.8.8", {"8.8.8.8"}},
        {"dig -p 53 name.example", {"name.example"}},
    };
    for (const auto& [command, hosts] : cases) EXPECT_EQ(hostsOf(command), hosts) << command;
    // The proxy set in front of the command counts as an exit even though npm names no host
    // itself. Only the number of its finds is checked here, not the rest of the list.
    auto proxy = hostsOf("HTTPS_PROXY=http://gate.example:8080 npm install");
    EXPECT_EQ(std::count(proxy.begin(), proxy.end(), "gate.example"), 5);
}

// An address the card could name wrongly is asked as one Velmor cannot read: the card then offers
// only no. Plain hosts and dotted quads stay as they are.
TEST(NetworkExits, AddressesTheCardCannotNameAreUnreadable) {
    const std::string unreadable = GuardRules::kUnreadableAddress;
    const std::pair<std::string, std::string> cases[] = {
        {"curl \"http://evil\"\".example.com\"", unreadable},
        {"curl 'http://evil'.example.com/x", unreadable},
        {"curl http://evil\\.example.com", unreadable},
        {"curl http://2130706433/", unreadable},
        {"curl http://0x7f000001/", unreadable},
        {"curl http://017700000001/", unreadable},
        {"curl http://127.1/", unreadable},
        {"curl http://0x7f.0.0.1/", unreadable},
        {"curl http://010.8.8.8/", unreadable},
        {"ssh 2130706433", unreadable},
        // A host with a byte outside ASCII: curl reads U+FF0E and U+3002 as dots.
        {"curl https://evil\xEF\xBC\x8E"
         "example\xEF\xBC\x8E"
         "com",
         unreadable},
        {"curl 'https://evil\xE3\x80\x82"
         "example.com/x'",
         unreadable},
        {"curl https://exa\xCC\x81mple.com", unreadable},
        {"git clone ssh://code\xEF\xBC\x8E"
         "box/r.git",
         unreadable},
        {"curl https://a.example/caf\xC3\xA9", "a.example"},
        {"curl \"http://x.example.com\"/path", "x.example.com"},
        {"curl 'https://a.example/x?y=1' | jq .", "a.example"},
        {"curl http://1.2.3.4/", "1.2.3.4"},
        {"nc -l 8080", "8080"},
    };
    for (const auto& [command, host] : cases) {
        auto hosts = hostsOf(command);
        // front() on an empty list is undefined, so a row that finds nothing has to end the test
        // here.
        ASSERT_FALSE(hosts.empty()) << command;
        EXPECT_EQ(hosts.front(), host) << command;
        // Nothing is chosen or received in this context, so the verdict depends on the command
        // alone and must name the same host as the first find.
        GuardContext context;
        context.home = "/home/nobody";
        EXPECT_EQ(GuardRules::decide(guardtest::bash(command), context),
                  GuardVerdict::ask(GuardAsk::exit(host)))
            << command;
    }
}

TEST(NetworkExits, FetchesAndToolArguments) {
    GuardRequest fetch;
    fetch.kind = GuardRequest::Kind::WebFetch;
    fetch.urls = {"https://user@host.example/x"};
    EXPECT_EQ(exitsOf(fetch), (std::vector<Exit>{{"an address Velmor cannot read", std::nullopt}}));
    // A fetch with no address at all still gives one exit, an unreadable one. An empty list here
    // would look like a fetch that goes nowhere, and no question would follow.
    fetch.urls = {};
    EXPECT_EQ(exitsOf(fetch), (std::vector<Exit>{{"an address Velmor cannot read", std::nullopt}}));
    // The text is split in two because a hex escape takes in every hex digit after it: the "e" of
    // "example" would become part of \x8E.
    fetch.urls = {
        "https://evil\xEF\xBC\x8E"
        "example.com/"};
    EXPECT_EQ(exitsOf(fetch).front(), (Exit{"an address Velmor cannot read", std::nullopt}));
    // The second field is the address in its normal form: the host in lower case and the fragment
    // cut off, so Docs.Example/a#x becomes docs.example/a.
    fetch.urls = {"https://Docs.Example/a#x"};
    EXPECT_EQ(exitsOf(fetch), (std::vector<Exit>{{"docs.example", "https://docs.example/a"}}));

    GuardRequest tool;
    tool.kind = GuardRequest::Kind::OtherServer;
    // Arguments are free text, and the address is picked out from among the other words.
    tool.args = {"see https://docs.example/a"};
    EXPECT_EQ(exitsOf(tool), (std::vector<Exit>{{"docs.example", "https://docs.example/a"}}));
    GuardContext context;
    EXPECT_EQ(GuardRules::firstExit(tool, {}, context), GuardAsk::exit("docs.example"));
    // Received addresses are stored whole and in that same normal form, which is how this one
    // matches and ends the question.
    context.received.insert("https://docs.example/a");
    EXPECT_FALSE(GuardRules::firstExit(tool, {}, context));
    tool.args = {
        "see https://evil\xEF\xBC\x8E"
        "example.com/a"};
    EXPECT_EQ(GuardRules::firstExit(tool, {}, context), GuardAsk::exit("an address Velmor cannot read"));
}

TEST(NetworkExits, FirstExitSkipsLocalChosenAndReceived) {
    GuardContext context;
    // The context is captured by reference, so each change to the chosen hosts below holds for the
    // calls that follow it.
    auto ask = [&](const std::string& command) {
        auto r = guardtest::bash(command);
        return GuardRules::firstExit(r, GuardRules::commandWords(command), context);
    };
    EXPECT_EQ(ask("curl https://api.example.com/x"), GuardAsk::exit("api.example.com"));
    // Case and a closing dot make no difference when a chosen host is compared.
    context.chosen = {"Api.Example.com."};
    EXPECT_FALSE(ask("curl https://API.EXAMPLE.COM/x"));
    // The wildcard covers example.com itself and names below it. The match has to begin at a dot,
    // so badexample.com, which merely ends in the same letters, is still asked about.
    context.chosen = {"*.example.com"};
    EXPECT_FALSE(ask("curl https://example.com/ https://x.example.com/"));
    EXPECT_EQ(ask("curl https://badexample.com/"), GuardAsk::exit("badexample.com"));
    context.chosen = {"[2001:db8::2]"};
    EXPECT_FALSE(ask("curl http://[2001:DB8::2]/"));
    // The chosen entry left from above covers none of these three; they pass because they are
    // local.
    for (auto local :
         {"curl http://localhost:3000/", "curl http://printer.local/", "curl http://192.168.1.10/"})
        EXPECT_FALSE(ask(local)) << local;
    // Read as octal by curl: 8.8.8.8, which the card could not name.
    EXPECT_EQ(ask("curl http://010.8.8.8/"), GuardAsk::exit(GuardRules::kUnreadableAddress));
}

// Address literals are judged by what they reach: this computer in any spelling is never asked
// about (the sandbox keeps it closed), link-local and metadata addresses are named for what they
// are, and an IPv6 literal Velmor does not judge is one it cannot read.
TEST(NetworkExits, AddressLiteralsAreJudgedByWhatTheyReach) {
    const std::string unreadable = GuardRules::kUnreadableAddress;
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"curl http://[::]:1/", std::nullopt},
        {"curl http://[::1]:8080/", std::nullopt},
        {"curl http://[0:0:0:0:0:0:0:1]/", std::nullopt},
        {"curl http://[0::1]/", std::nullopt},
        {"curl http://[::ffff:127.0.0.1]/", std::nullopt},
        {"curl http://[::ffff:7f00:1]/", std::nullopt},
        {"curl http://0.0.0.0:9/", std::nullopt},
        {"curl http://169.254.169.254/latest", "the cloud machine's metadata address (169.254.169.254)"},
        {"curl http://[::ffff:169.254.169.254]/latest",
         "the cloud machine's metadata address (::ffff:169.254.169.254)"},
        {"curl http://[fd00:ec2::254]/", "the cloud machine's metadata address (fd00:ec2::254)"},
        {"curl http://169.254.10.1/", "a link-local address (169.254.10.1)"},
        {"curl http://[fe80::1]/", "a link-local address (fe80::1)"},
        {"curl http://[::ffff:8.8.8.8]/", unreadable},
        {"curl http://[fd12::1]/", unreadable},
        {"nc fe80::1%eth0 80", unreadable},
        {"curl http://[2001:db8::1]/", "2001:db8::1"},
    };
    GuardContext context;
    context.home = "/home/nobody";
    context.chosen = {"169.254.169.254", "fe80::1"};  // an old grant does not pass them
    for (const auto& [command, host] : cases) {
        auto r = guardtest::bash(command);
        auto asked = GuardRules::firstExit(r, GuardRules::commandWords(command), context);
        EXPECT_EQ(asked, host ? std::optional(GuardAsk::exit(*host)) : std::nullopt) << command;
    }
}

// bareHost judges a single word and gives its host in lower case, without port or path. A word
// with a scheme, a user part, an underscore or a closing hyphen gives nothing, and neither do
// options, home paths and localhost.
TEST(NetworkExits, BareHosts) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"-x", std::nullopt},
        {"~/a.b", std::nullopt},
        {"host.example:22", "host.example"},
        {"a_b.example", std::nullopt},
        {"Example.com:8080/x", "example.com"},
        {"localhost", std::nullopt},
        {"a.b-", std::nullopt},
        {"u@h.example", std::nullopt},
        {"https://a.b", std::nullopt},
    };
    for (const auto& [word, host] : cases) EXPECT_EQ(GuardRules::bareHost(word), host) << word;
}

}  // namespace
}  // namespace velmor
