/*
 * Lets a user start a piece of work in a folder and follow the pieces already begun, by putting
 * questions to a helper that answers through callbacks. Opening the card picks a folder, which is
 * checked for a plan; starting needs that plan and words in the draft. After a start, a drive or a
 * look, the list is read again, and rows change through that list rather than being edited here.
 * Sequence numbers drop answers that were overtaken, and a weak pointer drops those that arrive
 * after the object is gone.
 */
#include "Velmor/schedule/VelmorWork.h"

#include "shared/agent/TerminalCommand.h"

#include <QUuid>
#include <chrono>
#include <ctime>
#include <filesystem>

namespace velmor {

namespace {

// Works on the text alone, so links are not followed and the folder need not exist. "/a/b/../c/"
// becomes "/a/c"; the size test keeps "/" from turning into an empty path.
std::string standardised(const std::string& path) {
    std::string out = std::filesystem::path(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// Quotes one word for a POSIX shell. A single quote can't stand inside single quotes, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Fractions of a second are cut off. The result must fit in 64 bytes with its ending zero, since
// strftime leaves the buffer undefined when it does not; keep patterns short.
std::string localFormat(double unixSeconds, const char* pattern) {
    std::time_t when = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    ::localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, pattern, &local);
    return text;
}

}  // namespace

// The helper and openTerminal are called without a test and must be set; now, refusal, chatFolders
// and closedPlaces may be left empty.
VelmorWork::VelmorWork(Deps neighbours, VelmorWorkDraft& draft, QObject* parent)
    : QObject(parent), m_n(std::move(neighbours)), m_draft(draft) {}

double VelmorWork::now() const {
    if (m_n.now) return m_n.now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void VelmorWork::open() {
    // Set before choose(), because check() does nothing while the card is closed.
    m_composing = true;
    m_cardProblem.reset();
    emit changed();
    refresh();
    if (!m_project) {
        auto folders = m_n.chatFolders ? m_n.chatFolders() : std::vector<std::string>{};
        if (!folders.empty()) choose(folders.front());
    } else {
        // Choosing the remembered folder again repeats the refusal test and fetches a new plan, as
        // either may have changed since the card was last open.
        choose(*m_project);
    }
}

void VelmorWork::close() {
    m_composing = false;
    m_draft.setText("");
    m_plan.reset();
    m_cardProblem.reset();
    // Makes the answer to a check still under way stale, so it can't put a plan back on a closed
    // card, or on one opened again since.
    ++m_checkSeq;
    emit changed();
}

// A refused folder leaves the earlier project and its plan as they were; only the problem text
// changes.
void VelmorWork::choose(const std::string& folder) {
    const std::string path = standardised(folder);
    if (auto why = m_n.refusal ? m_n.refusal(path) : std::nullopt) {
        m_cardProblem = *why;
        emit changed();
        return;
    }
    m_project = path;
    m_cardProblem.reset();
    m_plan.reset();
    emit changed();
    check();
}

void VelmorWork::check() {
    if (!m_project || !m_composing) return;
    // Each check takes a new number, so when folders are chosen quickly the answer for the last
    // one counts, whatever order the answers come in.
    const std::uint64_t seq = ++m_checkSeq;
    WorkCheckWire request{*m_project, m_n.closedPlaces ? m_n.closedPlaces() : std::vector<std::string>{}};
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->check(request, [this, alive, seq](WorkHelperLink::Answer<WorkPlanWire> plan) {
        if (!alive.lock() || seq != m_checkSeq || !m_composing) return;
        // A plan that arrives does not clear m_cardProblem, so the reason a start failed stays
        // readable while start() has the folder checked again.
        if (plan)
            m_plan = plan.value();
        else
            m_cardProblem = plan.failure();
        emit changed();
    });
}

// Tells whether everything but the words is ready. It also guards the dereferences of m_project
// and m_plan in start().
bool VelmorWork::canStartWithoutWords() const {
    return !m_asking && m_project && m_plan &&
           (m_plan->way == WorkPlanWire::Way::here || m_plan->way == WorkPlanWire::Way::copy);
}

void VelmorWork::start() {
    if (!canStartWithoutWords() || !m_draft.hasWords()) return;
    // Blocks a second start until the helper has answered this one.
    m_asking = true;
    emit changed();
    WorkStartWire request{newID(now()),   *m_project,
                          m_draft.text(), m_plan->way,
                          "home",         m_n.closedPlaces ? m_n.closedPlaces() : std::vector<std::string>{},
                          std::nullopt};
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->start(request, [this, alive](WorkHelperLink::Answer<WorkHelperLink::Taken> taken) {
        if (!alive.lock()) return;
        if (taken) {
            // The draft is emptied here, after the helper took the work; on failure the words stay
            // for another try.
            close();
            refresh();
        } else {
            m_cardProblem = taken.failure();
            check();
        }
        m_asking = false;
        emit changed();
    });
}

// The number is read, not raised: received() raises it, so a list taken in while this read was out
// makes its answer stale. `then` runs even when the answer is stale or failed, which drive() and
// looked() need to release their row.
void VelmorWork::refresh(std::function<void()> then) {
    const std::uint64_t seq = m_listSeq;
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->list([this, alive, seq, then](WorkHelperLink::Answer<WorkListWire> list) {
        if (!alive.lock()) return;
        if (seq == m_listSeq && list) received(list.value());
        if (then) then();
    });
}

void VelmorWork::received(const WorkListWire& list) {
    ++m_listSeq;
    bool any = false;
    if (list.rows != m_rows) {
        m_rows = list.rows;
        any = true;
    }
    if (list.isDamaged() != m_damaged) {
        m_damaged = list.isDamaged();
        any = true;
    }
    // Ids gather here until dismissQuiet(), even when later lists no longer name them; the search
    // keeps an id from being added twice.
    for (const auto& id : list.quietNow) {
        if (std::find(m_quietNotice.begin(), m_quietNotice.end(), id) == m_quietNotice.end()) {
            m_quietNotice.push_back(id);
            any = true;
        }
    }
    if (any) emit changed();
}

// An id stays in m_pressing from the press until the list has been read again, so a second press
// on the same row is ignored while the row may still show its old state.
void VelmorWork::drive(const std::string& id, bool again) {
    if (!m_pressing.insert(id).second) return;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->drive(
        WorkPieceWire{id}, again, [this, alive, id](WorkHelperLink::Answer<WorkDriveWire> drive) {
            if (!alive.lock()) return;
            if (drive && !drive->arguments.empty() && drive->arguments.front() == "terminal") {
                m_listProblem.reset();
                const auto arguments = drive->arguments;
                m_n.openTerminal(arguments, [this, alive, arguments](bool opened) {
                    if (opened || !alive.lock()) return;
                    m_listProblem =
                        "Velmor stopped its work, but could not open a terminal. In a terminal, run: " +
                        command(arguments);
                    emit changed();
                });
            } else {
                // Reached in two cases: the helper failed, which shows its own reason, or it
                // answered with something other than a terminal command.
                m_listProblem = drive ? std::string(TerminalCommand::kNoTerminal) : drive.failure();
            }
            emit changed();
            refresh([this, alive, id] {
                if (!alive.lock()) return;
                m_pressing.erase(id);
                emit changed();
            });
        });
}

// Shares m_pressing with drive(), so the two can't overlap on one row.
void VelmorWork::looked(const std::string& id) {
    if (!m_pressing.insert(id).second) return;
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->looked(WorkPieceWire{id},
                       [this, alive, id](WorkHelperLink::Answer<WorkHelperLink::Taken> taken) {
                           if (!alive.lock()) return;
                           told(taken);
                           refresh([this, alive, id] {
                               if (!alive.lock()) return;
                               m_pressing.erase(id);
                               emit changed();
                           });
                       });
}

void VelmorWork::fresh() {
    std::weak_ptr<bool> alive = m_alive;
    m_n.helper->fresh([this, alive](WorkHelperLink::Answer<WorkHelperLink::Taken> taken) {
        if (!alive.lock()) return;
        told(taken);
        refresh();
    });
}

void VelmorWork::told(const WorkHelperLink::Answer<WorkHelperLink::Taken>& taken) {
    if (taken)
        m_listProblem.reset();
    else
        m_listProblem = taken.failure();
    emit changed();
}

void VelmorWork::dismissQuiet() {
    if (m_quietNotice.empty()) return;
    m_quietNotice.clear();
    emit changed();
}

// Builds the line a person can paste into a shell. From "terminal --folder /a --resume x1" comes
// "cd '/a' && claude --resume 'x1'". The loops stop one short of the end, so a flag with no value
// after it is ignored.
std::string VelmorWork::command(const std::vector<std::string>& arguments) {
    std::string out = "claude";
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--folder") {
            out = "cd " + quoted(arguments[i + 1]) + " && claude";
            break;
        }
    }
    // Without a folder the session to resume is left out too.
    if (out == "claude") return out;
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--resume") {
            out += " --resume " + quoted(arguments[i + 1]);
            break;
        }
    }
    return out;
}

// With no default case, a compiler can warn when a new state lacks words.
std::string VelmorWork::stateWords(const WorkRowWire& row) {
    switch (row.state) {
        case WorkState::Waiting:
        case WorkState::Starting:
            return "Starting";
        case WorkState::Working:
            return "Working";
        case WorkState::Reported:
            return "Done, report ready";
        case WorkState::Paused:
            return "Stopped";
        case WorkState::HandedOff:
            return "In your terminal";
        case WorkState::Unknown:
            break;
    }
    return "Unknown";
}

std::string VelmorWork::detail(const WorkRowWire& row, double now) {
    std::vector<std::string> parts;
    std::string place = std::filesystem::path(row.project).filename().string();
    if (row.copy) place += ", in its own copy";
    parts.push_back(place);
    if (row.startedAt) {
        // startedAt counts from the start of 2001 in UTC, while `now` counts from 1970; the sum
        // brings both to the same base.
        const double unix = *row.startedAt + 978307200.0;
        // Compares local calendar days, not elapsed hours: a start at 23:50 seen at 00:10 already
        // shows its date.
        const bool sameDay = localFormat(unix, "%Y%m%d") == localFormat(now, "%Y%m%d");
        // Month names in English whatever the process's locale, as the rest of the app words dates.
        static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::time_t at = static_cast<std::time_t>(unix);
        std::tm local{};
        ::localtime_r(&at, &local);
        std::string when = sameDay ? localFormat(unix, "%H:%M")
                                   : std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + ", " +
                                         localFormat(unix, "%H:%M");
        parts.push_back("started " + when);
    }
    if (row.state == WorkState::Unknown)
        parts.push_back(
            "Velmor stopped while this ran. It will not run again by itself. Look at the folder, then say "
            "you looked.");
    else if (row.state == WorkState::Working && row.quiet)
        parts.push_back("No word from it for 30 minutes.");
    else if ((row.state == WorkState::Paused || row.state == WorkState::HandedOff) && row.why)
        parts.push_back(*row.why);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " \u00b7 " : "") + parts[i];
    return out;
}

std::string VelmorWork::stamp(double unixSeconds) {
    return localFormat(unixSeconds, "%Y%m%d-%H%M%S");
}

// The stamp has whole seconds of local time, which can repeat, so six random hex digits tell such
// ids apart. They come from the UUID's first group of eight, before any dash.
std::string VelmorWork::newID(double unixSeconds) {
    std::string uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
    return "work-" + stamp(unixSeconds) + "-" + uuid.substr(0, 6);
}

}  // namespace velmor
