#pragma once
// What to start: everything the starter needs to run one hosted agent session. The first twelve
// fields are fixed when it is made; webSearch to heldPushes may still be set before it
// is handed to the starter. Paths are absolute. A plain value without equality.

#include <optional>
#include <string>
#include <vector>

#include "shared/agent/AgentProgram.h"
#include "shared/agent/Brake.h"
#include "shared/agent/Edges.h"
#include "shared/agent/InstructionText.h"
#include "shared/agent/LifeID.h"
#include "shared/agent/ShimHookup.h"

namespace velmor {

struct SessionSpec {
    // talking: answers in the chat without acting on the user's files; acting: works in a
    // project or scratch folder.
    enum class Kind { talking, acting };

    Kind kind = Kind::talking;
    AgentProgram program;
    LifeID life;
    std::string folder;
    std::vector<std::string> addedFolders;
    Edges edges;
    std::optional<ShimHookup> door;         // the door tool server "velmor-door"
    std::optional<ShimHookup> guardHookup;  // the guard hook sub-command
    std::optional<ShimHookup> askHookup;    // the ask tool server "velmor-ask"
    InstructionText persona;
    Brake brake;
    std::optional<std::string> model;  // absent: the agent's default

    bool webSearch = false;
    std::optional<std::string> handInFolder;
    bool folderSettingsTrusted = false;
    bool handsTool = false;
    std::optional<std::string> heldPushes;
};

}  // namespace velmor

template <>
struct std::hash<velmor::SessionSpec::Kind> {
    std::size_t operator()(velmor::SessionSpec::Kind kind) const noexcept {
        return static_cast<std::size_t>(kind);
    }
};
