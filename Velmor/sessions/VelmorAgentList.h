#pragma once
// Sessions the hooks never reported, listed by the runner's `agents` verb: the sessions a Claude
// Code process runs now, started elsewhere or before the app. Each AGENTS line replaces the list:
// a listed-only session it no longer names has ended. Each TAIL line replays a listed session's
// transcript tail onto it. A session that hook events made keeps its status and folder: a list
// only renames it, gives it a background host and the earlier start of its process.
// Main thread; the runner's callbacks hold this weakly.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Velmor/board/BoardSession.h"
#include "Velmor/core/Clock.h"
#include "Velmor/sessions/TranscriptTail.h"
#include "Velmor/sessions/VelmorTranscript.h"

namespace velmor {

class VelmorBoard;

class VelmorAgentList {
public:
    using Words = std::vector<std::string>;
    // Stops a run that was taken; its end still comes through onEnd.
    using Stop = std::function<void()>;
    // Starts one runner run of `args` without input: each output line to onLine, then onEnd once.
    // Answers how to stop it, or nothing when it was not taken (as without a runner).
    using Run = std::function<std::optional<Stop>(
        const Words& args, std::function<void(const std::string&)> onLine, std::function<void()> onEnd)>;

    static constexpr int kAlsoFromVersion = 36;
    static constexpr std::size_t kMaxAlso = 50;
    static constexpr std::size_t kMaxName = 120;
    static constexpr std::string_view kAgentsPrefix = "velmor-runner: AGENTS ";
    // A run still going after this is stopped, so one hung run cannot stop every later listing.
    static constexpr double kRunLimit = 60.0;
    // Replays of TAIL lines kept for the next listing: each refresh sends the tails of the same
    // unheard sessions, mostly unchanged, and replaying 2,000 records is the refresh's main cost.
    static constexpr std::size_t kMaxKeptTails = 64;
    static constexpr std::size_t kMaxKeptTailBytes = 24 * 1024 * 1024;

    struct Deps {
        VelmorBoard* board = nullptr;                       // required
        Run run;                                            // required for refreshAgentList
        std::function<std::optional<int>()> runnerVersion;  // the installed runner's version
        Clock* timers = nullptr;                            // required for refreshAgentList
    };

    explicit VelmorAgentList(Deps deps);

    // One `agents` run unless one is in flight: when the Sessions page or the home view shows,
    // and once at launch, so that both count the same open sessions.
    void refreshAgentList();
    bool listing() const { return m_listing; }
    const std::set<std::string>& listedWorking() const { return m_listedWorking; }

    // "agents", then "--also" and the id of each session still unheard, newest first, at most 50.
    static Words agentsArguments(const std::vector<BoardSession>& sessions);
    // The decoded bytes of one AGENTS payload; anything unusable changes nothing.
    void mergeAgentList(std::string_view bytes);
    // The decoded bytes of one TAIL payload.
    void adoptTail(std::string_view bytes);
    void adoptTail(TranscriptTail tail);
    // One output line of an `agents` run: an AGENTS or TAIL line; anything else changes nothing.
    void line(const std::string& text);

    static std::optional<std::string> listedName(const nlohmann::json& entry);
    static std::optional<ClaudeHost> listedBackground(const nlohmann::json& entry);

private:
    struct KeptTail {
        std::string session;
        std::optional<std::string> config;
        std::string cwd;  // the replay reads the session's folder
        VelmorTranscript::Read read;
        std::uint64_t lastUse = 0;
    };
    // A line is up to a few megabytes and is hashed at each lookup: its length and a sample of its
    // bytes (both ends, where the session and the newest records are, and spots between) tell
    // lines apart, and a line found is still compared whole.
    struct LineHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const;
    };

    void tailLine(std::string_view line);
    void keepTail(std::string_view line, KeptTail kept);
    // The replay (none once hooks were heard: they know better) merged into the board's session.
    void adoptRead(BoardSession s, const std::optional<std::string>& config,
                   const VelmorTranscript::Read* read);

    Deps m_deps;
    bool m_listing = false;
    Clock::Ticket m_runLimit = 0;  // the listing run's limit, while it runs
    std::set<std::string> m_listedWorking;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    // Keyed by the whole line, so a changed tail is never taken for a kept one.
    std::unordered_map<std::string, KeptTail, LineHash, std::equal_to<>> m_keptTails;
    std::size_t m_keptTailBytes = 0;
    std::uint64_t m_tailUses = 0;
};

}  // namespace velmor
