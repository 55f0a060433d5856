/*
 * Runs the long-lived helper from its first line of input to its exit. run reads the launch
 * secret, takes the folder's lock, starts two worker threads, and then builds the guard services,
 * the push hold, the shim door, the chat side and the link host, each from the ones before it. The
 * main thread then stays in the host's run while the workers carry signals and background tasks. A
 * failed hold or door is logged and the helper goes on without it, but a missing secret, folder or
 * lock ends the process. Every path leaves without unwinding.
 */
#include "velmor_helper/core/HelperService.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "platform/places/Places.h"
#include "shared/concurrency/OneShot.h"
#include "shared/files/AccountHome.h"
#include "shared/link/HelperPlaces.h"
#include "shared/link/LaunchSecret.h"
#include "shared/link/SocketTransport.h"
#include "velmor_helper/core/HelperLock.h"
#include "velmor_helper/core/LeftoverRuns.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/GuardGit.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/hold/PushHold.h"
#include "velmor_helper/link/HelperHost.h"
#include "velmor_helper/snapshot/FileSnapshotStore.h"

namespace velmor {
namespace {

// /a/b gives /a, /a gives /, and a name without a slash gives a dot for the current folder.
std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that cannot be resolved, for instance because it does not exist, comes back unchanged.
std::string resolved(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return out;
    }
    return path;
}

// Waits at most `seconds` for an awaitable stop; a stop that outlasts it keeps running.
void boundedStop(asio::any_io_executor executor, asio::awaitable<void> stop, double seconds) {
    // This blocks the calling thread, so it must not be called from the threads that run the
    // executor. The handler ignores the exception it is given, so a stop that throws ends the wait
    // just as a normal one does.
    OneShot<bool> done;
    asio::co_spawn(executor, std::move(stop), [done](std::exception_ptr) mutable { done.set(true); });
    done.waitFor(std::chrono::duration<double>(seconds));
}

}  // namespace

static_assert(HelperService::kShutDownBudget >= HelperHost::kTerminalWait + 2 * HelperService::kStopWait,
              "the shut-down budget covers a request in hand and both hosts' stops");
// An earlier helper is sent SIGTERM only after kSignalAfter, so its whole shut-down has to fit
// into what then remains of the lock wait.
static_assert(HelperService::kLockWait > HelperLock::kSignalAfter + HelperService::kShutDownBudget,
              "the lock wait outlasts an earlier helper's shut-down");

HelperService::Services HelperService::Services::forFolder(const std::string& helperFolder,
                                                           const std::string& accountHome,
                                                           std::shared_ptr<HelperLog> log,
                                                           std::optional<asio::any_io_executor> executor) {
    // The order matters: the book is given the snapshots and the store, and the desk is given the
    // book. The hold is not made here; run adds it later because it needs the finished desk.
    Services services;
    auto store = FileProjectStore::open(helperFolder + "/projects.json", [log](const std::string& line) {
        if (log) log->say(line);
    });
    // Safety copies before writes; copies older than a week go at start-up. The scratch folder is
    // the chat's, in the account's home, wherever HOME points.
    auto snapshots = std::make_shared<FileSnapshotStore>(
        helperFolder + "/snapshots", FileSnapshotStore::kSizeLimit,
        std::vector<std::string>{accountHome + "/Velmor Scratch"}, FileSnapshotStore::Clock{},
        SnapshotLimits{}, SnapshotPrograms{.git = "/usr/bin/git", .tar = "/usr/bin/tar"});
    (void)::chmod(snapshots->root().c_str(), 0700);
    (void)snapshots->cleanup();
    services.snapshots = snapshots;
    auto book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, snapshots, store);
    services.store = store;
    services.book = book;
    services.desk = std::make_shared<ApprovalCardDesk>(book, kCardWait, std::move(executor));
    services.chat = ChatSide::Makers::built();
    return services;
}

// The time limit covers the whole line, not each byte, so a slow writer cannot stretch it. Nothing
// is returned on a timeout, a read error or a line that is too long. At end of input the bytes
// read so far count as the line, unless there are none.
std::optional<std::string> HelperService::readLine(int fd, double seconds, std::size_t maxBytes) {
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    std::string line;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(1, left.count())));
        // After an interrupted poll the loop starts again and works out the time left anew, so
        // signals do not lengthen the wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        // One byte at a time: nothing after the line end is taken from the runner's pipe.
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return line.empty() ? std::nullopt : std::optional<std::string>(line);
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        // Tested before the byte is added, so a line of exactly maxBytes still passes when its
        // line end follows. With a limit of 4, abcd is accepted and abcde is refused at the e. A
        // carriage return counts towards the limit, although it is removed at the line end.
        if (line.size() >= maxBytes) return std::nullopt;
        line.push_back(c);
    }
}

double HelperService::orphanWait(const std::vector<std::string>& argv) {
    auto text = HelperProcess::value(argv, "--orphan-wait");
    if (!text || text->empty()) return kDefaultOrphanWait;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    // The whole text must be a finite number: 30 gives 30 seconds, while 30s, inf and nan give the
    // default.
    if (end != text->c_str() + text->size() || !std::isfinite(value)) return kDefaultOrphanWait;
    return value;
}

std::string HelperService::chatCannotStart(const std::string& shimSocket) {
    return "The chat cannot start: the path of the helper's socket " + shimSocket + " is " +
           std::to_string(shimSocket.size()) + " bytes long, and a socket's path may have at most " +
           std::to_string(Places::kMaxSocketPathBytes) +
           ". Set XDG_RUNTIME_DIR to a shorter private folder, then open Velmor again.";
}

std::string HelperService::home() {
    // An empty HOME counts as unset. Next comes the password entry of the real user, and then the
    // root folder.
    if (const char* env = std::getenv("HOME"); env && *env) return resolved(env);
    if (passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return resolved(entry->pw_dir);
    return "/";
}

std::string HelperService::accountHome(const std::string& home) {
    std::string account = accountHomeFolder();
    // A bare root folder is taken as no usable answer, and the home already found is used in its
    // place.
    if (account == "/") return home;
    return resolved(account);
}

void HelperService::run(const HelperProcess& process, const std::string& socketPath) {
    // The secret line, then /dev/null in place of the runner's pipe.
    auto line = readLine(STDIN_FILENO, kSecretWait);
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // The copy made by dup2 does not carry the close-on-exec flag, so programs started later can
    // inherit the empty standard input.
    if (devNull >= 0) {
        ::dup2(devNull, STDIN_FILENO);
        ::close(devNull);
    }
    // The log, where the places module puts it for the application too.
    Places places = Places::forCurrentUser();
    // Made before the secret is checked, so that a start without one still leaves a line in the
    // log.
    auto log = std::make_shared<HelperLog>(places.logsDir());
    // The secret.
    auto secret = line ? LaunchSecret::fromStdinLine(*line) : std::nullopt;
    // A line that never came and a line that is not a valid secret end the same way, before the
    // folder or the lock is touched.
    if (!secret) {
        log->say("started without a launch secret on stdin; exiting");
        HelperProcess::fail("the first line of stdin must be the launch secret", 2);
    }
    // The helper folder.
    const std::string folder = HelperPlaces::helperFolder(places.appData(), socketPath);
    if (Status own = ShimDoor::ownFolder(folder); !own) {
        log->say("no helper folder: " + own.message());
        HelperProcess::fail(own.message(), 1);
    }
    // One run per folder.
    if (!HelperLock::take(folder + "/helper.lock", process.me, *log, kLockWait)) ::_exit(1);
    log->say("started, wire 2, " + process.me + ", app socket " + socketPath);
    // Homes; and what an earlier helper that was killed left behind.
    const std::string homeFolder = home();
    const std::string account = accountHome(homeFolder);
    // Must come after the lock is taken: before that, the run folders could belong to a helper
    // that is still working.
    if (int cleared = LeftoverRuns::clear(folder + "/sessions", ChatInput::kCanaryFolder); cleared > 0)
        log->say("cleared " + std::to_string(cleared) + " run folders an earlier helper left");

    // The executor of the slow verbs, the pushes, the stops and the signals.
    asio::io_context io;
    // Without the work guard, io.run() would return as soon as there was nothing to do, and the
    // workers would end before the first task is posted.
    auto guard = asio::make_work_guard(io);
    std::vector<std::thread> workers;
    // With two threads, one long handler does not hold up a signal or a stop. The threads are not
    // joined; destroying a joinable std::thread would terminate the program, which is why run must
    // end through _exit and not return.
    for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });
    auto executor = io.get_executor();

    // Shared by the signal handler and the main thread, because a signal may arrive while the host
    // is still to be made. The lock guards both the host pointer and the flag.
    struct Termination {
        std::mutex lock;
        std::shared_ptr<HelperHost> host;
        bool asked = false;
    };
    auto termination = std::make_shared<Termination>();
    asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([termination](const std::error_code& error, int) {
        if (error) return;
        std::shared_ptr<HelperHost> host;
        {
            std::lock_guard hold(termination->lock);
            termination->asked = true;
            host = termination->host;
        }
        // stop is called on a copy of the pointer after the lock is released, so the main thread
        // is not kept waiting for it.
        if (host) host->stop();
    });

    // The guard and card services of this build.
    Services services = Services::forFolder(folder, account, log, executor);
    // The push hold, after the desk: it raises again whatever an earlier run left held.
    if (auto approvals = std::dynamic_pointer_cast<ApprovalCardDesk>(services.desk)) {
        auto made = PushHold::make(places.holdRoot(), folder + "/held", approvals, log, PushHold::kGitPath,
                                   GuardGit::processEnvironment());
        if (made) {
            services.hold = made.value();
            services.hold->lookAll();
        } else {
            log->say("hold: no hold folder, so the guard asks before every push: " + made.status().message());
        }
    }
    // The shim door, in the runtime folder beside the helper socket: a socket under a long data
    // folder would pass the length a socket's path may have.
    std::shared_ptr<ShimDoor> door;
    std::optional<std::string> chatWhy;
    const std::string shims = HelperPlaces::shimFolder(socketPath);
    const std::string shimSocket = shims + "/" + ShimDoor::kSocketName;
    // Checked before the door is opened, so that the user gets a message with the length and the
    // remedy. A path of exactly the limit passes.
    if (shimSocket.size() > Places::kMaxSocketPathBytes) {
        log->say("the shims' door did not open: its socket path is too long: " + shimSocket);
        chatWhy = chatCannotStart(shimSocket);
    } else if (auto opened = ShimDoor::open(shims, log, services.book, services.desk, services.doors);
               opened) {
        door = opened.value();
        door->start();
    } else {
        log->say("the shims' door did not open: " + opened.status().message());
        chatWhy = "The chat cannot start: the helper could not open the door its sessions use (" +
                  opened.status().message() + ").";
    }
    // The chat side, only with a door.
    auto chatOut = std::make_shared<ChatOut>();
    auto workChanged = std::make_shared<WorkChanged>();
    // Without a door both of its hosts stay null. The link host is still made, and receives
    // chatWhy as the reason.
    ChatSide side;
    if (door) {
        ChatPlaces chatPlaces{
            homeFolder,
            account,
            folder,
            socketPath,
            process.me,
            kCardWait,
            HelperPlaces::denied({places.appData(), places.settingsDir(), parentOf(socketPath)})};
        side = ChatSide::build(chatPlaces, services.chat, door, services.book, services.desk, log, chatOut,
                               workChanged, executor, services.hold, services.snapshots, services.files);
    }
    // The link host.
    HelperHostSetup setup{*secret,
                          std::make_shared<SocketTransport>(socketPath),
                          log,
                          door,
                          process.me,
                          orphanWait(process.argv),
                          kRetry,
                          services.desk,
                          services.store,
                          side.chat,
                          side.work,
                          executor,
                          chatWhy};
    // The setup is moved from here and must not be used again.
    auto host = HelperHost::make(std::move(setup));
    // Both links are made before the host starts to serve, so its first request already finds them
    // in place.
    chatOut->set(host);
    side.connect(host, executor);
    {
        std::lock_guard hold(termination->lock);
        // Storing the host and reading the flag under one lock closes the gap with the signal
        // handler. A signal that came earlier has set the flag, and the host is stopped here; a
        // later one finds the host and stops it itself.
        termination->host = host;
        if (termination->asked) host->stop();
    }
    // Serve until the end.
    HelperHost::Ending ending = host->run();

    // The two stops run one after the other, so together they take at most twice kStopWait, the
    // share the shut-down budget sets aside for them. The door closes only when both waits are
    // over.
    if (side.chat) boundedStop(executor, side.chat->stopAll(), kStopWait);
    if (side.work) boundedStop(executor, side.work->stopAll(), kStopWait);
    if (door) door->close();
    log->say("exiting: " + ending.describe());
    // Flushes every open output stream, because _exit would drop what is still buffered.
    std::fflush(nullptr);
    // Stops that outlasted their waits end with the process.
    ::_exit(0);
}

}  // namespace velmor
