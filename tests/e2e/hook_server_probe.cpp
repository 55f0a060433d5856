// The application's hook server and board, headless, for the hook server's end-to-end test. It
// starts the server the way the application does (startHookServer, at the socket the relay dials
// in this process's runtime folder) on a QCoreApplication, and takes one JSON command per line on
// stdin, answering each with one JSON line on stdout:
//
//   {"cmd":"board"}                          what the board holds now
//   {"cmd":"decide","choice":"allow"}        the approval card's button for the head request
//   {"cmd":"answer","selections":[["Red"]]}  the question card's picks, one list per question
//   {"cmd":"quit"}                           removes the socket as the application does at quit
//
// Every answer carries "ok"; a refused command says why in "error". End of input quits too.
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "Velmor/board/SessionStatus.h"
#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/hookserver/VelmorHook.h"
#include "platform/places/Places.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

// A missing host is written as null, so the "host" key is present in a reply whether or not a host
// is known.
Json hostJson(const std::optional<ClaudeHost>& host) {
    if (!host) return nullptr;
    return {{"name", host->name}, {"bundle_id", host->bundleId}};
}

// Absent text becomes null, which lets the test tell a missing value from an empty one.
Json optText(const std::optional<std::string>& s) {
    return s ? Json(*s) : Json(nullptr);
}

// Only reads: approval, question and note are null when the board has none, so a reply holds the
// same top-level keys in each state of the board.
Json boardJson(const VelmorHook& hook, const VelmorBoard& board) {
    Json out = {{"ok", true}, {"listening", hook.listening()}, {"socket", hook.socketPath()}};
    if (const auto& a = board.approval()) {
        out["approval"] = {{"id", a->id},           {"session_id", a->sessionId},
                           {"tool", a->tool},       {"detail", a->detail},
                           {"folder", a->folder},   {"always", optText(a->always)},
                           {"waiting", a->waiting}, {"host", hostJson(a->host)}};
    } else {
        out["approval"] = nullptr;
    }
    out["queued"] = hook.approvals().size();
    if (const auto& q = board.question()) {
        // Started as an explicit array because a default Json is null, and a list with no entries
        // would then be printed as null instead of [].
        Json items = Json::array();
        for (const AskQuestionItem& item : q->ask.questions) {
            Json options = Json::array();
            for (const AskQuestionOption& o : item.options) options.push_back(o.label);
            // nlohmann takes nested braces for an object only if each inner list is a pair that
            // starts with a string; otherwise the entry would turn into an array.
            items.push_back({{"question", item.question},
                             {"header", item.header},
                             {"options", options},
                             {"multi_select", item.multiSelect}});
        }
        out["question"] = {{"session_id", q->sessionId}, {"folder", q->folder}, {"questions", items}};
    } else {
        out["question"] = nullptr;
    }
    Json sessions = Json::array();
    // Nothing is filtered here: a session that has ended is listed for as long as the board holds
    // it, marked by "ended".
    for (const auto& [id, s] : board.sessions()) {
        sessions.push_back({{"id", s.id},
                            {"cwd", s.cwd},
                            {"status", sessionStatusWord(s.status)},
                            {"ended", s.ended},
                            {"name", s.displayName()},
                            {"host", hostJson(s.host)}});
    }
    out["sessions"] = sessions;
    out["note"] = optText(board.note());
    // Each counter is loaded on its own, so the set is not one consistent moment if the server is
    // counting meanwhile.
    const VelmorHook::Stats& st = hook.stats();
    out["stats"] = {{"accepted", st.accepted.load()},
                    {"recorded", st.recorded.load()},
                    {"permissions_seen", st.permissionsSeen.load()},
                    {"questions_seen", st.questionsSeen.load()},
                    {"queued", st.queued.load()},
                    {"requests_ended", st.requestsEnded.load()},
                    {"questions_opened", st.questionsOpened.load()},
                    {"questions_ended", st.questionsEnded.load()},
                    {"bad_messages", st.badMessages.load()},
                    {"refused_busy", st.refusedBusy.load()}};
    return out;
}

Json refused(const std::string& why) {
    return {{"ok", false}, {"error", why}};
}

// The command must already be a JSON object, since value() throws on other kinds; readable()
// checks that first. Every refusal returns before the hook is called, so a refused command changes
// nothing.
Json run(const Json& command, VelmorHook& hook, VelmorBoard& board) {
    const std::string cmd = command.value("cmd", "");
    if (cmd == "board") return boardJson(hook, board);
    if (cmd == "decide") {
        const auto& head = board.approval();
        if (!head) return refused("no approval on the board");
        // Without an "id" the decision goes to the request now on the board. A given id is passed
        // on as it is, but some approval must still be on the board.
        const std::string id = command.value("id", head->id);
        const std::string choice = command.value("choice", "");
        std::optional<HookAnswer> answer;
        // Matching against hookAnswerText keeps the accepted words the same as the application's,
        // with no second list of spellings. A missing or unknown choice leaves the answer empty
        // and is refused below.
        for (HookAnswer a : {HookAnswer::Allow, HookAnswer::Always, HookAnswer::Deny, HookAnswer::Terminal})
            if (hookAnswerText(a) == choice) answer = a;
        if (!answer) return refused("no such choice");
        hook.decide(*answer, id);
        return {{"ok", true}, {"id", id}};
    }
    if (cmd == "answer") {
        if (!board.question()) return refused("no question on the board");
        AskSelections selections;
        try {
            // at() throws for a missing key and get() for a value of the wrong shape; both derive
            // from Json::exception, so one handler covers them.
            selections = command.at("selections").get<AskSelections>();
        } catch (const Json::exception&) {
            return refused("selections must be lists of labels");
        }
        hook.answer(selections);
        // Read after the answer was handed over, so the reply shows whether the question is still
        // open.
        return {{"ok", true}, {"question_open", hook.questionOpen()}};
    }
    if (cmd == "quit") {
        hook.removeSocketIfOurs();
        // quit() only asks the event loop to end, so control still returns to readable() and the
        // reply to this command is written.
        QCoreApplication::quit();
        return {{"ok", true}};
    }
    return refused("unknown command");
}

void reply(const Json& answer) {
    // Indent -1 keeps the answer on one line, and line breaks inside strings are escaped, so one
    // reply is one line. The replace handler puts U+FFFD for invalid UTF-8, where the default
    // would throw.
    const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // On a pipe stdout is fully buffered; without the flush the test would wait for a reply that
    // is still in this process.
    std::fflush(stdout);
}

// Reads stdin as it comes, without blocking the event loop the server's replies run on.
class CommandReader : public QObject {
public:
    CommandReader(VelmorHook& hook, VelmorBoard& board)
        : m_hook(hook), m_board(board), m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        // Connecting by member pointer needs no Q_OBJECT in this class, so the file needs no moc
        // step.
        connect(&m_notifier, &QSocketNotifier::activated, this, &CommandReader::readable);
    }

private:
    // One read for each activation: the notifier promises that one will not block, but not a
    // second. If more than 4096 bytes wait, it fires again.
    void readable() {
        char buf[4096];
        ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            // A closed pipe stays readable, so without this the notifier would keep firing until
            // the loop ends.
            m_notifier.setEnabled(false);
            m_hook.removeSocketIfOurs();
            QCoreApplication::quit();
            return;
        }
        m_pending.append(buf, std::size_t(n));
        std::size_t nl;
        // One read may bring several commands or part of one. After {"cmd":"board"} with its
        // newline and then {"cm, the first is run and {"cm waits for the next read.
        while ((nl = m_pending.find('\n')) != std::string::npos) {
            const std::string line = m_pending.substr(0, nl);
            m_pending.erase(0, nl + 1);
            // With exceptions off, broken text gives a discarded value, which is not an object, so
            // it gets the same refusal as valid JSON such as [1].
            Json command = Json::parse(line, nullptr, false);
            reply(command.is_object() ? run(command, m_hook, m_board) : refused("not a JSON object"));
        }
    }

    VelmorHook& m_hook;
    VelmorBoard& m_board;
    QSocketNotifier m_notifier;
    std::string m_pending;
};

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    // Writing to a peer that has hung up then fails with an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    const velmor::Places places = velmor::Places::forCurrentUser();
    velmor::installAppLog(velmor::AppLogWriter::inLogsFolder(places));
    int rc;
    {
        // The inner block destroys reader, hook and board in that order, so each goes before what
        // it refers to, and all of them before the log is taken down.
        velmor::VelmorBoard board;
        velmor::VelmorHook::Options options;
        options.socketPath = places.hookSocket();
        velmor::VelmorHook hook(board, options);
        velmor::startHookServer(hook);
        velmor::CommandReader reader(hook, board);
        rc = QCoreApplication::exec();
    }
    velmor::installAppLog(nullptr);
    return rc;
}
