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
        {"2001:db8::1", false},
        // Tools read a leading zero as octal: 010.8.8.8 is 8.8.8.8, not a private address.
        {"010.8.8.8", false},
        {"10.08.0.1", false},
        // Link-local is where cloud machines serve their credentials.
        {"169.254.169.254", false},
        {"[::]", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},
        {"::ffff:10.0.0.1", true},
        {"fe80::1", false},
        {"::ffff:169.254.169.254", false},
    };
    for (auto [host, local] : cases) EXPECT_EQ(WebAddress::isLocal(host), local) << host;
}

// Address literals are judged by the address the system's parser reads, whatever the spelling.
TEST(WebAddress, AddressesAreJudgedNotTheirSpelling) {
    using Kind = WebAddress::AddressKind;
    const std::pair<const char*, Kind> cases[] = {
        {"::", Kind::ThisComputer},
        {"[::]", Kind::ThisComputer},
        {"0.0.0.0", Kind::ThisComputer},
        {"::1", Kind::ThisComputer},
        {"0:0:0:0:0:0:0:1", Kind::ThisComputer},
        {"0::1", Kind::ThisComputer},
        {"[0000:0000::0001]", Kind::ThisComputer},
        {"127.0.0.1", Kind::ThisComputer},
        {"127.5.6.7", Kind::ThisComputer},
        {"::ffff:127.0.0.1", Kind::ThisComputer},
        {"::FFFF:7F00:1", Kind::ThisComputer},
        {"::127.0.0.1", Kind::ThisComputer},
        {"::ffff:0:127.0.0.1", Kind::ThisComputer},
        {"::ffff:0.0.0.0", Kind::ThisComputer},
        {"::ffff:192.168.1.1", Kind::PrivateNetwork},
        {"10.0.0.1", Kind::PrivateNetwork},
        {"169.254.169.254", Kind::Metadata},
        {"::ffff:169.254.169.254", Kind::Metadata},
        {"::ffff:a9fe:a9fe", Kind::Metadata},
        {"::169.254.169.254", Kind::Metadata},
        {"fd00:ec2::254", Kind::Metadata},
        {"169.254.1.1", Kind::LinkLocal},
        {"fe80::1", Kind::LinkLocal},
        {"FEBF::abcd", Kind::LinkLocal},
        {"::ffff:169.254.0.9", Kind::LinkLocal},
        {"8.8.8.8", Kind::Public},
        {"2001:4860:4860::8888", Kind::Public},
        // What Velmor does not judge: a public address in IPv4 form, unique-local, multicast,
        // site-local, a zone, and what the parser refuses.
        {"::ffff:8.8.8.8", Kind::Unjudged},
        {"::2", Kind::Unjudged},
        {"fd12:3456::1", Kind::Unjudged},
        {"ff02::1", Kind::Unjudged},
        {"fec0::1", Kind::Unjudged},
        {"fe80::1%eth0", Kind::Unjudged},
        {"1::2::3", Kind::Unjudged},
        {"::ffff:127.1", Kind::Unjudged},
        {"example.com", Kind::Name},
        {"localhost", Kind::Name},
        {"010.8.8.8", Kind::Name},
        {"tcp4:example.com:80", Kind::Name},
    };
    for (auto [host, kind] : cases) EXPECT_EQ(WebAddress::addressKind(host), kind) << host;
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
        {"[2001:db8::1]", true},
        {"8.8.8.8", true},
        // Address literals of this computer, a private network, link-local or metadata are never
        // offered as a place, nor an IPv6 literal Velmor does not judge.
        {"[::1]", false},
        {"::", false},
        {"::ffff:10.0.0.1", false},
        {"127.0.0.1", false},
        {"169.254.169.254", false},
        {"fe80::1", false},
        {"fd12::1", false},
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
