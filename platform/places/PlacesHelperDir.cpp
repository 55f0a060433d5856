/*
 * Names the helper's folder after its socket: the socket's folder is resolved with realpath, the
 * resulting path is hashed with SHA-256, and the first four bytes become eight hex digits.
 */
#include "platform/places/Places.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

// Kept apart from Places.cpp so that programs that only need the folder names (the hook relay)
// do not load OpenSSL.

namespace velmor {
namespace {

std::string realOrSame(const std::string& path) {
    std::array<char, PATH_MAX> buf{};
    // realpath fails on a folder that does not exist; the path is then used as given.
    if (::realpath(path.c_str(), buf.data())) return buf.data();
    return path;
}

}  // namespace

std::string canonicalSocketPath(const std::string& socketPath) {
    auto slash = socketPath.rfind('/');
    if (slash == std::string::npos) return socketPath;
    std::string folder = slash == 0 ? "/" : socketPath.substr(0, slash);
    std::string resolved = realOrSame(folder);
    // Without this, a socket in "/" would come out as "//x.sock".
    if (resolved == "/") resolved.clear();
    return resolved + "/" + socketPath.substr(slash + 1);
}

std::string Places::helperDir(const std::string& helperSocketPath) const {
    std::string canonical = canonicalSocketPath(helperSocketPath);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned len = 0;
    EVP_Digest(canonical.data(), canonical.size(), digest.data(), &len, EVP_sha256(), nullptr);
    // Eight digits and the terminating zero.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", digest[0], digest[1], digest[2], digest[3]);
    return appData() + "/helper/" + hex;
}

}  // namespace velmor
