#pragma once
// Turns one SessionSpec into a running ClaudeCodeSession. First it refuses a spec the helper could
// not run safely (a missing hookup, a resume id that is no session id, a talk that would both read
// handed-in files and search the web, a folder name that cannot be written into permission rules,
// an acting run without the sweep, a trusted project whose tool servers use the product's name).
// Then it writes the run's private folder (settings, guard plugin, door configuration, MCP
// configuration) and, for acting runs, the canary pair the sweep needs; builds the argument vector
// and child environment; and starts the session, which removes the run's files when it finishes.
// Nothing written survives a refusal.
//
// The guard plugin files, the ask and door servers' MCP entries and the push-hold environment come
// from other parts of the helper through `Parts`; a run that needs a part that is not there is
// refused with a sentence saying so, never started without it. A value; any thread.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shared/agent/AgentSeamError.h"
#include "shared/agent/AgentSession.h"
#include "shared/agent/SessionID.h"
#include "shared/agent/SessionSpec.h"
#include "velmor_helper/claude/ClaudeCodeEvents.h"
#include "velmor_helper/claude/ClaudeCodeLaunch.h"

namespace velmor {

class ClaudeCodeStarter {
public:
    // A file of the guard plugin: its path inside the plugin folder and its bytes.
    struct GuardFile {
        std::string relativePath;
        std::string bytes;
    };

    // What the starter takes from the rest of the helper.
    struct Parts {
        // The guard plugin's files for the helper program, the plugin folder and the run's
        // GuardLocal (as its JSON object).
        std::function<std::vector<GuardFile>(const std::string& program, const std::string& plugin,
                                             const nlohmann::json& local)>
            guardFiles;
        // The MCP configuration with the ask server added to `base` (absent when unreadable).
        std::function<std::string(const std::optional<std::string>& base, const std::string& program,
                                  const std::string& plugin, const std::string& sha)>
            askMcpFile;
        // The MCP configuration with the door server added.
        std::function<std::string(const std::optional<std::string>& base, const std::string& program,
                                  const std::string& doorFolder, const std::string& sha, bool hands)>
            doorMcpFile;
        // The push hold's folder check and environment entries.
        std::function<bool(const std::string& folder)> holdUsable;
        std::function<std::optional<ClaudeCodeLaunch::Environment>(const ClaudeCodeLaunch::Environment&,
                                                                   const std::string& folder)>
            holdAdding;
        // The guard's web-address finder, for `received` events.
        ClaudeCodeEvents::AddressFinder addresses;
        // Told the id of each new session before it starts, so that listings of the person's own
        // sessions leave Velmor's out.
        std::function<void(const std::string& session)> hosted;
    };

    struct Prepared {
        ClaudeCodeLaunch launch;
        std::string runFolder;
    };

    std::string sessionsFolder;
    std::string doorConfigFile;       // base MCP configuration of talking runs
    std::string actingMCPConfigFile;  // base MCP configuration of acting runs ("worn-mcp.json")
    std::optional<std::string> guardPluginFolder;
    std::optional<std::string> promptTool = std::string("mcp__velmor-ask__approve");
    std::vector<std::string> helperFolders;
    std::optional<std::string> sweepProgram;
    // The helper program the ask and door tool servers run; the guard plugin's hooks run it too
    // unless guardHookProgram names the guard's own hook program.
    std::optional<std::string> guardProgram;
    std::optional<std::string> guardHookProgram;
    std::string canaryFolder = "/tmp";
    std::optional<double> askWait = 180.0;
    ClaudeCodeLaunch::Environment baseEnvironment;
    ClaudeCodeLaunch::Environment environmentOverrides;
    Parts parts;

    // Prepares and starts the run on `executor`; the session's events and stop run there.
    std::variant<std::shared_ptr<AgentSession>, AgentSeamError> start(
        asio::any_io_executor executor, const SessionSpec& spec,
        const std::optional<SessionID>& resume) const;
    std::variant<Prepared, AgentSeamError> prepare(const SessionSpec& spec,
                                                   const std::optional<SessionID>& resume) const;

    // The parts of every git folder at or below `root` other than its own top ".git" folder (a
    // submodule's, a worktree's, a nested project's, one a ".git" file points to) through which
    // git runs code later: settings, hooks and the pointer to a shared folder. The sandbox keeps
    // them read-only, as Claude Code keeps the top folder's; a git folder without hooks is kept
    // whole. The walk has no cap on entries, only on time (`kGitWalkTime`); `stoppedEarly` is
    // set when it ran out. Folders made during the session are found after each tool call
    // (GitFolderLook): the sandbox binds exact paths at the start and ignores patterns on Linux.
    static constexpr std::chrono::milliseconds kGitWalkTime{20000};
    static std::vector<std::string> gitPartsBelow(const std::string& root,
                                                  std::chrono::milliseconds budget = kGitWalkTime,
                                                  bool* stoppedEarly = nullptr);

    // A new file, mode 0600, never over an existing one or through a link.
    static std::optional<AgentSeamError> writePrivate(const std::string& bytes, const std::string& path);
    // A folder of this user, mode 0700 (made when missing).
    static std::optional<AgentSeamError> makePrivate(const std::string& path);
    // Exactly 32 lowercase hex characters.
    static bool isGuardSession(const std::string& text);
    // The first tool server in the folder's or an enclosing folder's ".mcp.json" whose name begins
    // with "velmor" in any case, nearest folder first.
    static std::optional<std::string> velmorNamedServer(const std::string& folder);
    // Paths written into permission rules must be absolute and free of these characters.
    static bool guardable(const std::string& path);
};

}  // namespace velmor
