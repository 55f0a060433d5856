#include <gtest/gtest.h>

#include "velmor_helper/guard/UriParts.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {
namespace {

using Opt = std::optional<std::string>;

TEST(WebAddress, CanonicalHostsAndNormalForms) {
    EXPECT_EQ(WebAddress::canonicalHost("Docs.Example.Com."), "docs.example.com");
    EXPECT_EQ(WebAddress::canonicalHost("[FE80::1]"), "fe80::1");
    EXPECT_EQ(WebAddress::canonicalHost("a.b.c:8080"), "a.b.c:8080");
    EXPECT_EQ(WebAddress::canonicalHost("..."), "");
    const std::pair<const char*, Opt> cases[] = {
        {"ftp://example.com/", std::nullopt},
        {"https://user@example.com/", std::nullopt},
        {"https://:pw@example.com/", std::nullopt},
        {"https://@example.com/", std::nullopt},
        {"http:///path", std::nullopt},
        {"http://Example.com", "http://example.com/"},
        {"https://example.com:8443", "https://example.com:8443/"},
        {"HTTPS://Example.COM.:443#top", "https://example.com/"},
        {"http://example.com:8080/a?b=1#c", "http://example.com:8080/a?b=1"},
        {"http://[::1]:80/x", "http://[::1]/x"},
        {"https://bad host/", std::nullopt},
        {"https://bücher.example/", std::nullopt},
        {"https://a.example:99999/", std::nullopt},
        {"https://a.example/%zz", std::nullopt},
        {"example.com/x", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(WebAddress::normalized(in), out) << in;
}

TEST(WebAddress, HostOfAnyScheme) {
    EXPECT_EQ(WebAddress::host("ssh://git.example/repo"), "git.example");
    EXPECT_EQ(WebAddress::host("ssh://git@git.example/repo"), std::nullopt);
    EXPECT_EQ(WebAddress::host("not an address"), std::nullopt);
    EXPECT_EQ(WebAddress::host("//Host.Example/x"), "host.example");
}

TEST(WebAddress, AllAddressesInAText) {
    using List = std::vector<std::string>;
    const std::pair<std::string, List> cases[] = {
        {"see https://example.com/a.", {"https://example.com/a"}},
        {"(https://example.com/x)", {"https://example.com/x"}},
        {"HTTPS://EXAMPLE.COM", {"https://example.com/"}},
        {"https://a.example/ and https://a.example:443/", {"https://a.example/"}},
        {"httpx://a http:/a", {}},
        {"https://bücher.example", {"https://b/"}},
        {"http://", {}},
        {"x http://a.example/1 y http://b.example/2", {"http://a.example/1", "http://b.example/2"}},
    };
    for (const auto& [text, list] : cases) EXPECT_EQ(WebAddress::all(text), list) << text;
    std::string late(1048576, ' ');
    late += "https://late.example/";
    EXPECT_TRUE(WebAddress::all(late).empty());
}

TEST(WebAddress, LocalHosts) {
    const std::pair<const char*, bool> cases[] = {
        {"LOCALHOST.", true},
        {"printer.local", true},
        {"10.1.2.3", true},
        {"127.0.0.1", true},
        {"172.31.0.1", true},
        {"192.168.0.1", true},
        {"[::1]", true},
        {"0.0.0.0", true},
        {"host.docker.internal", true},
        {"a.localhost", true},
        {"172.32.0.1", false},
        {"192.169.0.1", false},
        {"8.8.8.8", false},
        {"10.1.2", false},
        {"10.1.2.3.4", false},
        {"10.1.2.256", false},
        {"::2", false},
        // Tools read a leading zero as octal: 010.8.8.8 is 8.8.8.8, not a private address.
        {"010.8.8.8", false},
        {"10.08.0.1", false},
        // Link-local is where cloud machines serve their credentials.
        {"169.254.169.254", false},
    };
    for (auto [host, local] : cases) EXPECT_EQ(WebAddress::isLocal(host), local) << host;
}

TEST(WebAddress, PlainHosts) {
    const std::pair<std::string, bool> cases[] = {
        {"example.com", true},
        {"example.com.", true},
        {"-bad.example", false},
        {"bad-.example", false},
        {std::string(64, 'a'), false},
        {std::string(63, 'a'), true},
        {std::string(254, 'a'), false},
        {"xn--bcher-kva.example", true},
        {"exa_mple.com", false},
        {"[::1]", true},
        {"::ffff:10.0.0.1", true},
        {"fe80::1%en0", false},
        {"a..b", false},
        {".a", false},
        {"", false},
        {"localhost", true},
    };
    for (const auto& [host, plain] : cases) EXPECT_EQ(WebAddress::isPlainHost(host), plain) << host;
}

TEST(UriParts, StrictReading) {
    auto p = UriParts::parse("https://u:p@[::1]:8080/a/b?q=1#f");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->scheme, "https");
    EXPECT_EQ(p->userInfo, "u:p");
    EXPECT_EQ(p->host, "::1");
    EXPECT_EQ(p->port, "8080");
    EXPECT_EQ(p->path, "/a/b");
    EXPECT_EQ(p->query, "q=1");
    EXPECT_EQ(p->fragment, "f");
    EXPECT_EQ(p->text(), "https://u:p@[::1]:8080/a/b?q=1#f");
    for (auto bad : {"https://[::1/x", "https://[zz]/", "http://a b/", "a:b:c/d e", "https://h:x/", ":x"})
        EXPECT_FALSE(UriParts::parse(bad)) << bad;
}

}  // namespace
}  // namespace velmor
