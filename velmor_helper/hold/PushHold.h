#pragma once
// The git pushes of hosted sessions, held until the person lets each one go. A session's git
// environment receives every push into a bare repository per address in the session's hold
// folder; the hold finds each branch or tag there, makes a private copy of what was pushed, raises
// a held-push card on the desk and, on the person's answer, sends it from the copy with the
// person's own git settings or drops it.
//
// Threads: every scan, raise, answer and git run happens on the hold's own thread, in the order
// it was queued, so blocking git runs never hold up the helper's I/O threads. `m_lock` guards
// `m_shown`, `m_stuck`, `m_folders`, `m_live` and `m_rescanning`, and is never held across a git run, a copy
// or a call into the desk. open() runs on the caller's thread; look(), closed() and lookAll() only queue
// work.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "shared/agent/AgentSeamError.h"
#include "shared/cards/CardChoice.h"
#include "shared/cards/CardFacts.h"
#include "shared/concurrency/OneShot.h"
#include "shared/core/Status.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/hold/HoldGit.h"

namespace velmor {

class PushHold : public std::enable_shared_from_this<PushHold> {
public:
    using Environment = HoldGit::Environment;
    using Ran = HoldGit::Ran;

    static constexpr const char* kGitPath = "/usr/bin/git";

    static constexpr const char* kLocalRefused =
        "Velmor does not send to a folder on this computer. It stays here.";
    static constexpr const char* kKindRefused = "Velmor cannot send to this kind of address. It stays here.";
    static constexpr const char* kTooLarge =
        "This is too large for Velmor to hold a copy of, so it cannot be sent.";
    static constexpr const char* kUnreadable = "Velmor could not read what was pushed, so it cannot be sent.";
    static constexpr const char* kCannotSend = "Velmor cannot send to this kind of address.";
    static constexpr const char* kNoLfs =
        "This project keeps large files with Git LFS, which is not installed. Nothing was sent.";
    static constexpr const char* kNoLargeFiles =
        "Velmor could not find this project's large files. Nothing was sent.";
    static constexpr const char* kTookTooLong =
        "Git took too long and was stopped. It may have gone in part. Check that place before you try again.";
    static constexpr const char* kLargeFilesFailed = "The large files did not go. Nothing was sent.";
    static constexpr const char* kMoved =
        "The branch there has changed since. Nothing was sent. Ask your AI to bring it up to date first.";
    static constexpr const char* kSignIn = "Git could not sign in to that place. Nothing was sent.";
    static constexpr const char* kNotSent = "Git could not send it. Nothing was sent.";

    // One branch or tag waiting in a held repository.
    struct Item {
        std::string session;
        std::string repo;
        std::string ref;
        std::string commit;
        std::string url;
        std::optional<std::string> from;
        bool operator==(const Item&) const = default;
    };
    struct Shown {
        Item item;
        std::string card;
        std::string copy;
    };
    enum class CopyFailure { notReadable, oversized };
    struct Outcome {
        enum class Kind { failed, sent, dropped };
        Kind kind = Kind::dropped;
        std::string reason;  // failed only
        bool operator==(const Outcome&) const = default;
    };
    using OutcomeHook = std::function<void(const Item&, const Outcome&)>;

    struct Timing {
        std::chrono::milliseconds gitLimit{120000};
        std::chrono::milliseconds rescan{2000};
    };

    // Makes the root and work folders private and empties the work folder. Fails when either
    // folder cannot be made private.
    static Result<std::shared_ptr<PushHold>> make(const std::string& root, const std::string& work,
                                                  std::shared_ptr<ApprovalCardDesk> desk,
                                                  std::shared_ptr<HelperLog> log, const std::string& git,
                                                  const Environment& environment, Timing timing);
    static Result<std::shared_ptr<PushHold>> make(const std::string& root, const std::string& work,
                                                  std::shared_ptr<ApprovalCardDesk> desk,
                                                  std::shared_ptr<HelperLog> log, const std::string& git,
                                                  const Environment& environment);
    ~PushHold();
    PushHold(const PushHold&) = delete;
    PushHold& operator=(const PushHold&) = delete;

    // Queues a scan of every session hold folder.
    void lookAll();
    // Registers a session whose pushes are held; gives its hold folder.
    Result<std::string, AgentSeamError> open(const std::string& session, const std::string& project);
    // Queues a scan of one session hold folder.
    void look(const std::string& session);
    // Queues a last scan, after which the session no longer counts as live.
    void closed(const std::string& session);
    // Runs on the hold's thread after every answer. Set before the first answer.
    void setOnOutcome(OutcomeHook hook) { m_onOutcome = std::move(hook); }
    // Whether live sessions are being rescanned; the timer rests while none is live.
    bool rescanning();
    // Waits until everything queued before this call has run (tests and shut-down).
    bool settle(std::chrono::milliseconds wait);

    const std::string& root() const { return m_root; }
    const std::string& work() const { return m_work; }
    const Environment& environment() const { return m_env; }

    // The hold's environment from the helper's: GIT_ variables other than the ssh and askpass
    // ones dropped, no terminal prompt, empty values left out.
    static Environment holdEnvironment(const Environment& given);
    // The address the large-file push goes to.
    static std::string lfsAddress(const std::string& address);
    static bool isSessionID(const std::string& text);

private:
    using IDBox = std::shared_ptr<std::string>;
    using Copied = std::variant<std::vector<std::string>, CopyFailure>;

    PushHold(std::string root, std::string work, std::shared_ptr<ApprovalCardDesk> desk,
             std::shared_ptr<HelperLog> log, std::string git, Environment env, Timing timing);

    template <typename F>
    void queue(F work);
    void tick();
    void scan(const std::string& session);
    void scanAll();
    void lookLive();
    void raise(const Item& item);
    void raiseFacts(const Item& item, const std::string& copy, const CardFacts& facts, IDBox box);
    Copied makeCopy(const Item& item, const std::string& copy);
    bool usesLFS(const std::string& gitFolder, const std::string& commit);
    void copyLargeFiles(const Item& item, const std::string& copy);
    Ran run(const std::vector<std::string>& arguments, bool his);
    void removeTree(const std::string& path);
    // The session's project folder, from open() or, for an earlier helper's session, its record.
    std::string folder(const std::string& session);
    std::string projectRecord(const std::string& session) const;
    void answered(const Item& item, const IDBox& box, const std::string& copy, const CardFacts& facts,
                  CardChoice choice);
    Outcome release(const Item& item, const std::string& copy);
    void finish(const Item& item, const std::string& card, const std::string& copy);
    void prune(const std::string& session);
    void say(const std::string& line);

    static std::string key(const Item& item) { return item.repo + '\x1f' + item.ref; }

    // Constant after construction.
    const std::string m_root;
    const std::string m_work;
    const std::shared_ptr<ApprovalCardDesk> m_desk;
    const std::shared_ptr<HelperLog> m_log;
    const std::string m_git;
    const Environment m_env;
    const Timing m_timing;
    OutcomeHook m_onOutcome;

    // The hold's own thread and its context. The thread keeps the context alive, so the hold may
    // even be let go by work running on that thread.
    struct Engine {
        asio::io_context io;
        asio::executor_work_guard<asio::io_context::executor_type> keep{io.get_executor()};
    };
    std::shared_ptr<Engine> m_engine;
    std::thread m_thread;
    std::optional<asio::steady_timer> m_timer;  // on the hold's thread only

    std::mutex m_lock;
    std::map<std::string, Shown> m_shown;
    std::map<std::string, std::string> m_stuck;
    std::map<std::string, std::string> m_folders;
    std::set<std::string> m_live;
    bool m_rescanning = false;  // the rescan timer is armed: from an open until no session is live
};

}  // namespace velmor
