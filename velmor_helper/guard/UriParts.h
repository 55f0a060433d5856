#pragma once
// One strict RFC 3986 reader of an address (or a relative reference): scheme, user information,
// host, port, path, query and fragment, exactly as written. Anything outside the grammar (a
// space, a non-ASCII byte, a bad percent escape, a port past 65535) gives nothing.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

struct UriParts {
    std::optional<std::string> scheme;
    std::optional<std::string> userInfo;  // the text before "@" in the authority, possibly empty
    std::optional<std::string> host;      // present with an authority; brackets of a literal removed
    bool hostIsIpLiteral = false;
    std::optional<std::string> port;  // digits as written, possibly empty
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<UriParts> parse(std::string_view text);
    // The address text of the parts.
    std::string text() const;
};

}  // namespace velmor
