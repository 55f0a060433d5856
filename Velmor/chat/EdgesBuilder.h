#pragma once
// The access edges of one life: its own folders become the write roots; the home's secret and
// coding-agent folders, the application's and the helper's places, every folder kept from the AI
// and the other lives' folders are closed to reading and writing. A pure function of its inputs:
// it reads no file and keeps nothing, so any thread may call it.

#include <string>
#include <vector>

#include "shared/agent/Edges.h"
#include "shared/agent/LifeID.h"

namespace velmor {

class EdgesBuilder {
public:
    struct Life {
        LifeID id;
        std::vector<std::string> folders;  // the life's own folders
        std::vector<std::string> noAI;     // its folders no AI session may touch
    };

    struct Places {
        std::string home;
        std::vector<std::string> velmor;       // the application's own places
        std::vector<std::string> helper;       // velmor-helper's places
        std::vector<std::string> agentConfig;  // beyond ~/.claude and ~/.codex
        std::vector<std::string> secrets;      // beyond the fixed home secrets
        std::vector<std::string> clients;      // denied last
    };

    // Below the home folder, in this order.
    static const std::vector<std::string>& homeSecrets();
    static const std::vector<std::string>& agentFolders();

    static Edges build(const LifeID& wanted, const std::vector<Life>& lives, const Places& places,
                       const std::vector<std::string>& networkAllow);

    // A path with "." and ".." resolved and no trailing "/" (links are not resolved).
    static std::string standardized(const std::string& path);
    // Standardized paths, later repeats (exact text) removed, first occurrence first.
    static std::vector<std::string> unique(const std::vector<std::string>& paths);
};

}  // namespace velmor
