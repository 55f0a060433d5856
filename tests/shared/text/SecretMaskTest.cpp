#include "shared/text/SecretMask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace velmor::SecretMask {
namespace {

// Made-up values in the shapes of real ones, assembled here so that no credential-looking
// literal sits in the source.
std::string run(std::string_view alphabet, size_t n, size_t seed = 7) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(alphabet[(i * 31 + seed * 17 + i / 3) % alphabet.size()]);
    return out;
}
const std::string kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
const std::string kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const std::string R = "[secret removed]";

std::string m(const std::string& text) {
    return mask(text).text;
}

TEST(SecretMask, ProseWithoutGateWordsIsUntouched) {
    Masked r = mask("The quick brown fox jumps over the lazy dog. Nothing here: x = 1.");
    EXPECT_FALSE(r.masked);
    EXPECT_EQ(r.text, "The quick brown fox jumps over the lazy dog. Nothing here: x = 1.");
    EXPECT_FALSE(mask("").masked);
}

TEST(SecretMask, VendorTokenShapes) {
    std::vector<std::string> tokens = {
        "sk-" + run(kAlnum, 40),
        "sk_live_" + run(kAlnum, 24),
        "rk_test_" + run(kAlnum, 24),
        "ghp_" + run(kAlnum, 36),
        "gho_" + run(kAlnum, 36),
        "github_pat_" + run(kAlnum + "_", 60),
        "AKIA" + run(kUpperDigits, 16),
        "ASIA" + run(kUpperDigits, 16),
        "xoxb-" + run(kAlnum + "-", 40),
        "xapp-1-" + run(kAlnum + "-", 40),
        "AIza" + run(kAlnum + "_-", 35),
        "hf_" + run(kAlnum, 34),
        "npm_" + run(kAlnum, 36),
        "pypi-" + run(kAlnum + "_-", 60),
        "ya29." + run(kAlnum + "_-", 60),
        "SG." + run(kAlnum + "_-", 22) + "." + run(kAlnum + "_-", 43),
        "eyJ" + run(kAlnum, 30) + "." + run(kAlnum + "_-", 50) + "." + run(kAlnum + "_-", 40),
    };
    for (const std::string& t : tokens) {
        EXPECT_EQ(m("use " + t + " now"), "use " + R + " now") << t;
        EXPECT_EQ(m(t), R) << t;
    }
}

TEST(SecretMask, NearMissShapesStay) {
    for (const std::string& text : {
             std::string("sk-short"),
             "task-" + run(kAlnum, 40),       // no word boundary before sk-
             "ghx_" + run(kAlnum, 36),        // unknown type letter
             "ghp_" + run(kAlnum, 10),        // too short
             "AKIA" + run(kUpperDigits, 15),  // one short
             "AKIA" + run(kUpperDigits, 17),  // runs on past the boundary
             "akia" + run(kUpperDigits, 16),  // case matters
             std::string("eyJhbGciOi.short"),
             std::string("the gh and sk- and hf_ bits"),
         }) {
        EXPECT_FALSE(mask(text).masked) << text;
    }
}

TEST(SecretMask, PrivateKeyBlocks) {
    std::string body = run(kAlnum + "+/", 64) + "\n" + run(kAlnum + "+/", 64, 3) + "\n";
    std::string block = "-----BEGIN RSA PRIVATE KEY-----\n" + body + "-----END RSA PRIVATE KEY-----";
    EXPECT_EQ(m("key:\n" + block + "\nafter"), "key:\n" + R + "\nafter");
    EXPECT_EQ(m("-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----"), R);
    // No end marker: masked to the end when the end is near, else left as it is.
    EXPECT_EQ(m("x\n-----BEGIN OPENSSH PRIVATE KEY-----\n" + body), "x\n" + R);
    std::string far = "-----BEGIN EC PRIVATE KEY-----\n" + std::string(16001, 'A');
    EXPECT_EQ(m(far), far);
    EXPECT_FALSE(mask("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----").masked);
}

TEST(SecretMask, HeadersAndBearerCredentials) {
    std::string cred = run(kAlnum, 30) + "+/=";
    EXPECT_EQ(m("Authorization: Bearer " + cred), "Authorization: Bearer " + R);
    EXPECT_EQ(m("AUTHORIZATION=token " + run(kAlnum, 20)), "AUTHORIZATION=token " + R);
    EXPECT_EQ(m("authorization:\t" + run(kAlnum, 20)), "authorization:\t" + R);
    EXPECT_EQ(m("curl -H 'Bearer " + cred + "'"), "curl -H 'Bearer " + R + "'");
    EXPECT_EQ(m("Basic dXNlcjpwYXNzd29yZA=="), "Basic " + R);
    for (const char* prose : {"a basic understanding of things", "the bearer of bad news",
                              "Bearer abcdefghijklmnop", "Authorization: none"}) {
        EXPECT_FALSE(mask(prose).masked) << prose;
    }
}

TEST(SecretMask, PasswordsInUrls) {
    EXPECT_EQ(m("clone https://user:" + run(kAlnum, 12) + "@example.com/repo.git"),
              "clone https://" + R + "@example.com/repo.git");
    EXPECT_EQ(m("postgres://db:pw@host:5432/x and ftp://a:b@c"),
              "postgres://" + R + "@host:5432/x and ftp://" + R + "@c");
    for (const char* text : {"https://example.com/a@b", "https://user@example.com", "mailto:a:b@c"}) {
        EXPECT_FALSE(mask(text).masked) << text;
    }
}

TEST(SecretMask, Assignments) {
    struct Case {
        std::string text;
        std::string masked;
    } cases[] = {
        {"password: elephant", "password: elephant"},                    // plain word after a colon
        {"password=elephant", "password=" + R},                          // "=" always masks
        {"password: eleph4nt", "password: " + R},                        // digit
        {"password: \"correct horse\"", "password: \"correct horse\""},  // quoted plain words
        {"password': 'correct horse'", "password': " + R},               // quote in the separator
        {"key: top-level-thing", "key: top-level-thing"},                // bare key, no digit
        {"key: abc-123-def", "key: " + R},                               // bare key, digit and a hyphen
        {"key: abcdef123", "key: " + R},                                 // bare key, digits
        {"key: elephant", "key: elephant"},                              // bare key, letters only
        {"api_key: elephant", "api_key: " + R},                          // api name
        {"db.key: elephant", "db.key: " + R},                            // dot before
        {"key_id: elephant", "key_id: " + R},                            // qualifier
        {"APIKEY=" + run(kAlnum, 20), "APIKEY=" + R},
        {"token: abc", "token: abc"},          // shorter than 6
        {"token: \"abc\"", "token: \"abc\""},  // quoted, shorter than 4 inside
        {"secret: hunter2!", "secret: " + R},
        {"pwd=\"open sesame\"", "pwd=" + R},
        {"passcode: Monkey's", "passcode: Monkey's"},
        {"keyboard: mechanical123", "keyboard: mechanical123"},  // not a name
        {"monkey: banana12", "monkey: banana12"},                // letter before "key"
        {"token = " + R, "token = " + R},                        // already masked
    };
    for (const Case& c : cases) EXPECT_EQ(m(c.text), c.masked) << c.text;
}

TEST(SecretMask, CamelCaseNames) {
    EXPECT_EQ(m("clientSecret=" + run(kAlnum, 20)), "clientSecret=" + R);
    EXPECT_EQ(m("accessToken: \"abcdefgh\""), "accessToken: " + R);
    EXPECT_EQ(m("Secret=" + run(kAlnum, 20)), "Secret=" + R);  // the assignment step takes it
    EXPECT_EQ(m("Token: elephant"), "Token: elephant");        // no lower-case letter before, plain word
    EXPECT_EQ(m("myPassword: elephant"), "myPassword: " + R);
}

TEST(SecretMask, PasswordIs) {
    EXPECT_EQ(m("my password is elephant"), "my password is elephant");
    EXPECT_EQ(m("my password is eleph4nt"), "my password is " + R);
    EXPECT_EQ(m("the passcode is 1234."), "the passcode is " + R);
    EXPECT_EQ(m("PASSWD is \"Monkey\""), "PASSWD is \"Monkey\"");
    EXPECT_EQ(m("password is abc"), "password is abc");  // shorter than 4
}

TEST(SecretMask, PlainWords) {
    struct Case {
        const char* value;
        bool plain;
    } cases[] = {
        {"elephant", true},      {"elephant.", true},  {"(elephant)", true}, {"don't", true},
        {"\"two words\"", true}, {"two words", false}, {"eleph4nt", false},  {"", false},
        {"'x'", true},           {"\"'\"", false},     {"-dash", false},     {"caf\xC3\xA9", false},
    };
    for (const Case& c : cases) EXPECT_EQ(plainWord(c.value), c.plain) << c.value;
}

TEST(SecretMask, ArabicTextAroundSecrets) {
    std::string prose =
        "\xD9\x83\xD9\x84\xD9\x85\xD8\xA9 \xD8\xA7\xD9\x84\xD8\xB3\xD8\xB1: \xD9\x81\xD9\x8A\xD9\x84";
    EXPECT_FALSE(mask(prose).masked);  // "password: elephant" in Arabic words; no English gate
    std::string token = "ghp_" + run(kAlnum, 36);
    EXPECT_EQ(m(prose + " " + token + " \xD8\xB4\xD9\x83\xD8\xB1\xD8\xA7"),
              prose + " " + R + " \xD8\xB4\xD9\x83\xD8\xB1\xD8\xA7");
    EXPECT_EQ(m("\xD8\xA7\xD9\x84\xD9\x85\xD9\x81\xD8\xAA\xD8\xA7\xD8\xAD token=" + run(kAlnum, 12)),
              "\xD8\xA7\xD9\x84\xD9\x85\xD9\x81\xD8\xAA\xD8\xA7\xD8\xAD token=" + R);
}

TEST(SecretMask, LettersThatFoldToAsciiStillGateAndMatch) {
    // Kelvin sign K and long s fold to k and s in case-insensitive matching.
    EXPECT_EQ(m("\xE2\x84\xAA"
                "ey_id: elephant"),
              "\xE2\x84\xAA"
              "ey_id: " +
                  R);
    EXPECT_EQ(m("\xC5\xBF"
                "ecret=" +
                run(kAlnum, 10)),
              "\xC5\xBF"
              "ecret=" +
                  R);
}

TEST(SecretMask, LongTextsAreMaskedToTheirEnd) {
    // Dense near misses ahead of the secrets, with and without a letter that folds to ASCII:
    // every search must reach the end.
    for (std::string head : {std::string(), std::string("\xE2\x84\xAA ")}) {
        std::string text = head;
        while (text.size() < 300000) text += "key monkey token pass the secret of the api keyboard: words; ";
        Masked r = mask(text + "password=hunter22 Bearer abcdefghij12 https://u:p@h");
        EXPECT_EQ(r.text, text + "password=" + R + " Bearer " + R + " https://" + R + "@h");
    }
}

TEST(SecretMask, ValuesUncoveredByALaterStepAreMaskedToo) {
    // "paßword: .token:" is left as prose by the assignment step and hides the token assignment
    // inside it; the "password is" step then masks "paßword:", which uncovers it.
    std::string text = "password is pa\xC3\x9Fword: .token: \"eleph4nt\"";
    EXPECT_EQ(m(text), "password is " + R + " .token: " + R);
    std::string hidden = "authorization=/x passcode is  ==key: /.;api_key=abcdefghijklmnop";
    EXPECT_EQ(m(hidden), "authorization=/x passcode is  " + R + " /.;api_key=" + R);
}

TEST(SecretMask, ValuesPastAPatternsBoundAreMaskedToTheirEnd) {
    // A pattern matches a value up to a bound; whatever of the value runs on past it must go too.
    const std::string b64 = kAlnum + "+/=";
    struct Case {
        std::string head;
        std::string value;
    } cases[] = {
        {"token=", run(kAlnum, 270)},
        {"api_key: ", run(kAlnum, 1000)},
        {"token: ", "\"" + run(kAlnum + " ", 300) + "\""},
        {"clientSecret=", run(kAlnum, 400)},
        {"Bearer ", run(b64, 5000)},
        {"Authorization: ", run(b64, 5000)},
        {"password is ", run(kAlnum + "!", 500)},
        {"https://user:", run(kAlnum, 300) + "@"},
        {"", "sk-" + run(kAlnum, 400)},
        {"", "ghp_" + run(kAlnum, 260)},
        {"", "xoxb-" + run(kAlnum + "-", 300)},
        {"", "eyJ" + run(kAlnum, 30) + "." + run(kAlnum, 60) + "." + run(kAlnum, 1500)},
    };
    for (const Case& c : cases) {
        std::string want = c.head.rfind("https", 0) == 0 ? "https://" + R + "@" : c.head + R;
        EXPECT_EQ(m("see " + c.head + c.value + " now"), "see " + want + " now") << c.head << c.value.size();
        EXPECT_EQ(m(c.head + c.value), want) << c.head << c.value.size();
    }
}

TEST(SecretMask, LongValuesLeaveNoTailAndMaskOnce) {
    struct Head {
        std::string text;
        std::string alphabet;
    } heads[] = {
        {"token=", kAlnum + "-_.~"}, {"password: ", kAlnum + "#!"}, {"accessToken=", kAlnum},
        {"Bearer ", kAlnum + "+/="}, {"authorization=", kAlnum},    {"passcode is ", kAlnum + "$"},
        {"sk-", kAlnum + "_"},       {"pypi-", kAlnum + "-"},       {"key: \"", kAlnum + " 9"},
    };
    std::mt19937 rng(2024);
    std::uniform_int_distribution<size_t> pickHead(0, std::size(heads) - 1);
    std::uniform_int_distribution<size_t> length(150, 6000);
    for (int round = 0; round < 300; ++round) {
        const Head& h = heads[pickHead(rng)];
        std::string value = "9" + run(h.alphabet, length(rng), static_cast<size_t>(round));
        std::string text = "x " + h.text + value + (h.text.back() == '"' ? "\"" : "") + " end";
        std::string once = m(text);
        ASSERT_EQ(once.find(value.substr(value.size() - 12)), std::string::npos) << text.substr(0, 40);
        ASSERT_EQ(m(once), once) << text.substr(0, 40);
    }
}

TEST(SecretMask, MaskingTwiceChangesNothingMore) {
    std::vector<std::string> pieces = {
        "password: ",
        "password=",
        "key: ",
        "api_key=",
        "Authorization: Bearer ",
        "Bearer ",
        "basic ",
        "https://u:",
        "@host ",
        "clientSecret=",
        "token: \"",
        "\" ",
        "password is ",
        "elephant",
        "eleph4nt",
        run(kAlnum, 20),
        "ghp_" + run(kAlnum, 30),
        "sk-" + run(kAlnum, 30),
        " ",
        "\n",
        ":",
        "=",
        "'",
        "\"",
        "-----BEGIN RSA PRIVATE KEY-----\n",
        "-----END RSA PRIVATE KEY-----",
        "a+b/c=",
        "[secret removed]",
        "Key",
        "Token",
        "x",
        "_",
        ".",
        "-",
        "://",
        "@",
        "\xE2\x84\xAA"
        "ey=",
        "pa\xC3\x9F"
        "word: ",
        "\xC5\xBF"
        "ecret: ",
        "\xD8\xB3\xD8\xB1",
        "eyJ",
        "AKIA",
    };
    std::mt19937 rng(12345);
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 14);
    for (int round = 0; round < 6000; ++round) {
        std::string text;
        int n = length(rng);
        for (int i = 0; i < n; ++i) text += pieces[pick(rng)];
        std::string once = m(text);
        ASSERT_EQ(m(once), once) << "input: " << text;
    }
}

}  // namespace
}  // namespace velmor::SecretMask
