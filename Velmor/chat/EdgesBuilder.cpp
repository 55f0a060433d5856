/*
 * Computes which folders a life may write to and which are closed to it. build gathers the closed
 * places from the fixed lists, the given places and the other lives, then passes them through
 * unique, which standardizes each path and drops repeats. The work is on path text alone, so a
 * caller that cares about links must resolve them itself.
 */
#include "Velmor/chat/EdgesBuilder.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace velmor {

const std::vector<std::string>& EdgesBuilder::homeSecrets() {
    static const std::vector<std::string> kSecrets = {".ssh", ".aws", ".gnupg", ".local/share/keyrings"};
    return kSecrets;
}

const std::vector<std::string>& EdgesBuilder::agentFolders() {
    static const std::vector<std::string> kAgents = {".claude", ".codex"};
    return kAgents;
}

// "/a/b/../c/" becomes "/a/c". Normalizing keeps a final slash, so it is taken off afterwards; "/"
// alone stays, and empty text stays empty instead of turning into a folder.
std::string EdgesBuilder::standardized(const std::string& path) {
    if (path.empty()) return path;
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

std::vector<std::string> EdgesBuilder::unique(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& p : paths) {
        std::string s = standardized(p);
        if (seen.insert(s).second) out.push_back(std::move(s));
    }
    return out;
}

Edges EdgesBuilder::build(const LifeID& wanted, const std::vector<Life>& lives, const Places& places,
                          const std::vector<std::string>& networkAllow) {
    Edges edges;
    // An unknown life gets no write roots, and every listed life then counts as another one, so
    // its folders are closed.
    auto own = std::find_if(lives.begin(), lives.end(), [&](const Life& l) { return l.id == wanted; });
    if (own != lives.end()) edges.writeRoots = unique(own->folders);

    std::vector<std::string> others, keptFromAI;
    for (const auto& life : lives) {
        if (!(life.id == wanted)) others.insert(others.end(), life.folders.begin(), life.folders.end());
        // Taken from every life, the wanted one included: a life's own noAI folders are closed to
        // it too.
        keptFromAI.insert(keptFromAI.end(), life.noAI.begin(), life.noAI.end());
    }

    const std::string home = standardized(places.home);
    // A home of "/" would otherwise give "//.ssh".
    auto under = [&](const std::string& rel) { return home == "/" ? "/" + rel : home + "/" + rel; };
    std::vector<std::string> denied;
    for (const auto& s : homeSecrets()) denied.push_back(under(s));
    auto append = [&](const std::vector<std::string>& list) {
        denied.insert(denied.end(), list.begin(), list.end());
    };
    append(places.secrets);
    append(places.velmor);
    append(places.helper);
    for (const auto& a : agentFolders()) denied.push_back(under(a));
    append(places.agentConfig);
    append(keptFromAI);
    append(others);
    append(places.clients);
    // unique keeps first occurrences, so the order of the appends above is the order of the
    // result.
    edges.denyRead = unique(denied);
    edges.denyWrite = edges.denyRead;

    // Sorted first because std::unique only removes neighbouring repeats; the same set of hosts
    // gives the same list in whatever order it came.
    edges.networkAllow = networkAllow;
    std::sort(edges.networkAllow.begin(), edges.networkAllow.end());
    edges.networkAllow.erase(std::unique(edges.networkAllow.begin(), edges.networkAllow.end()),
                             edges.networkAllow.end());
    edges.commandsMayAskToLeaveSandbox = true;
    return edges;
}

}  // namespace velmor
