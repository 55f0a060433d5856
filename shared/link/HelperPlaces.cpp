/*
 * Turns a socket path and the root folders into resolved folder paths, naming some of them by a
 * hash. The hash is taken over the canonical socket path, so two spellings of one socket's folder
 * through different links end in the same 8 characters.
 */
#include "shared/link/HelperPlaces.h"

#include <climits>
#include <cstdlib>

#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"

namespace velmor {

namespace {

// A folder that does not exist yet comes back unresolved, so the answer can change once it is
// made.
std::string realOrSame(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr) return path;
    return buffer;
}

}  // namespace

std::string HelperPlaces::canonicalSocketPath(const std::string& socketPath) {
    auto slash = socketPath.rfind('/');
    if (slash == std::string::npos) return socketPath;
    // Only the folder is resolved, so the socket itself need not exist. For "/a.sock" the folder
    // "/" is emptied below, which gives "/a.sock" and not "//a.sock".
    std::string folder = realOrSame(slash == 0 ? "/" : socketPath.substr(0, slash));
    if (folder == "/") folder.clear();
    return folder + "/" + socketPath.substr(slash + 1);
}

std::string HelperPlaces::helperFolder(const std::string& dataDir, const std::string& appSocket) {
    Digest32 digest = HmacSha256::sha256(canonicalSocketPath(appSocket));
    return realOrSame(dataDir) + "/helper/" + HelperWire::hex(digest.data(), 4);
}

std::string HelperPlaces::shimFolder(const std::string& appSocket) {
    const std::string socket = canonicalSocketPath(appSocket);
    Digest32 digest = HmacSha256::sha256(socket);
    return socket.substr(0, socket.rfind('/')) + "/" + HelperWire::hex(digest.data(), 4);
}

std::vector<std::string> HelperPlaces::denied(const Roots& roots) {
    std::string runtime = realOrSame(roots.runtimeDir);
    return {helperFolder(roots.dataDir, runtime + "/" + kHelperSocketName), runtime,
            realOrSame(roots.dataDir), realOrSame(roots.configDir)};
}

}  // namespace velmor
