#pragma once
// The one form in which the guard compares network destinations: canonical hosts, normal web
// addresses, the host of an address, the addresses in a text, and whether a host is this
// machine or a private network. Pure text functions: no name lookup, no network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::WebAddress {

// Lower case, trailing dots dropped, one pair of enclosing brackets removed.
std::string canonicalHost(std::string_view host);
// http or https with a host and no user part; default port and fragment dropped, "/" for an
// empty path.
std::optional<std::string> normalized(std::string_view address);
// The canonical host of any address with a host and no user part.
std::optional<std::string> host(std::string_view address);
// Every http(s) address in the first MiB of a text, normalized, in order of first appearance.
std::vector<std::string> all(std::string_view text);
bool isLocal(std::string_view host);
bool isPlainHost(std::string_view text);

}  // namespace velmor::WebAddress
