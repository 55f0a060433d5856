/*
 * Drives first-run setup: it keeps the current step, the marks and the finished flag in the
 * settings and does the work of each step through the functions in m_deps. open() and go() lead to
 * enter(), which loads what a step shows; an action that succeeds ends in mark(), which stores the
 * mark and moves on or finishes. Making a folder and getting to know the person run in the runner
 * and come back through callbacks that first check that this object still exists. A failed action
 * leaves a sentence for the page and sets no mark.
 */
#include "Velmor/setup/VelmorSetup.h"

#include <QDate>
#include <QPointer>
#include <QSettings>
#include <QTimer>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <memory>

#include "Velmor/core/AppLog.h"
#include "Velmor/docs/VelmorActionStream.h"
#include "Velmor/docs/VelmorManual.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/runner/VelmorChatStream.h"
#include "Velmor/setup/GuardedText.h"
#include "Velmor/setup/ManualDigest.h"
#include "shared/files/PrivateFiles.h"
#include "shared/text/LineFeeds.h"
#include "shared/text/Utf8.h"

namespace velmor {

namespace {

// The format must take two strings and then a double, in that order. Text beyond 511 bytes is cut
// off.
std::string formatted(const char* format, const std::string& a, const std::string& b, double seconds) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, a.c_str(), b.c_str(), seconds);
    return buffer;
}

// Expects bare line feeds: a CR LF in the input would come out as CR CR LF. saveAnswers()
// therefore evens out the line breaks before it edits.
std::string crlf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Characters, not bytes: every byte that does not continue a UTF-8 sequence starts one.
std::size_t characters(const std::string& text) {
    // An "é" is the two bytes C3 A9: C3 is counted, A9 has the top bits 10 and is not, so the
    // result is 1.
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string joinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The log never holds a path: the place the person picked, and their home, are named instead.
std::string unpathed(std::string text, const std::string& place, const std::string& home) {
    // The place goes first because it often lies inside the home. With home /home/u and place
    // /home/u/Velmor, replacing the home first would leave ~/Velmor, and the place would no longer
    // be found.
    for (const auto& [path, name] : {std::pair<std::string, std::string>{place, "the chosen folder"},
                                     std::pair<std::string, std::string>{home, "~"}}) {
        // An empty path would match at every position, and "/" would match every separator.
        if (path.size() <= 1) continue;
        for (std::size_t at = 0; (at = text.find(path, at)) != std::string::npos; at += name.size())
            text.replace(at, path.size(), name);
    }
    return text;
}

}  // namespace

const std::vector<VelmorSetup::KnowSource>& VelmorSetup::knowSourceNames() {
    // The keys are the ones stored in know_sources. Changing one loses the saved choice, and that
    // source falls back to on.
    static const std::vector<KnowSource> names = {
        {"sessions", "Your Claude Code chats (titles, folders, dates)"},
        {"codex", "Your Codex chats"},
        {"repos", "The projects in the folders Velmor sees"},
        {"github", "GitHub, if you are logged in (your public profile and repo names)"},
    };
    return names;
}

VelmorSetup::VelmorSetup(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    m_began = now();
    // The settings pointer is used without a test, here and in go(), so it must be set and must
    // outlive this object.
    QSettings& s = *m_deps.settings;
    const QVariant finished = s.value(kFinishedKey);
    // INI files keep bools as text; anything but a true value counts as not finished.
    m_finished = finished.isValid() &&
                 (finished.typeId() == QMetaType::Bool || finished.toString() == "true") && finished.toBool();
    const QVariant marks = s.value(kMarksKey);
    if (marks.canConvert<QVariantMap>()) {
        const QVariantMap map = marks.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            // Entries are taken one by one: a value that is not text, or a word that names no step
            // or mark, is skipped and the rest still load.
            if (it.value().typeId() != QMetaType::QString) continue;
            const auto step = stepFromRaw(it.key().toStdString());
            const auto mark = markFromRaw(it.value().toString().toStdString());
            if (step && mark) m_marks[*step] = *mark;
        }
    }
    const QVariant stored = s.value(kStepKey);
    if (stored.typeId() == QMetaType::QString)
        if (auto step = stepFromRaw(stored.toString().toStdString())) m_step = *step;
}

// Seconds since the epoch, used in this code only for differences, such as the time since setup
// opened.
double VelmorSetup::now() const {
    if (m_deps.now) return m_deps.now();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void VelmorSetup::log(const std::string& text) const {
    if (m_deps.log)
        m_deps.log(text);
    else
        appendAppLog(text);
}

void VelmorSetup::later(int ms, std::function<void()> fn) {
    if (m_deps.later) return m_deps.later(ms, std::move(fn));
    QPointer<VelmorSetup> self(this);
    // The timer has this object as its context, so Qt drops the call when the object is destroyed
    // first.
    QTimer::singleShot(ms, this, [self, fn = std::move(fn)] {
        if (self) fn();
    });
}

void VelmorSetup::refreshHelperFacts() {
    if (m_deps.refreshHelperFacts) m_deps.refreshHelperFacts();
}

void VelmorSetup::startIfNeeded() {
    if (m_finished) return;
    // Starts the clock again, so that the times in the log count from the opening of setup and not
    // from construction.
    m_began = now();
    log("Velmor setup: opened at " + stepRaw(m_step));
    later(kOpenDelayMs, [this] { open(); });
}

void VelmorSetup::open() {
    // Setup works on the person's own folder: loadAnswers() and saveAnswers() do nothing with a
    // demo open, so it is left first.
    if (m_deps.isDemo && m_deps.isDemo() && m_deps.leaveDemo) m_deps.leaveDemo();
    const bool installed = m_deps.runnerInstalled && m_deps.runnerInstalled();
    if (installed && m_deps.helperState) {
        const auto state = m_deps.helperState();
        // These steps come before a working helper is needed, or are the helper step itself. From
        // any later one, an installed helper that is not Ready leads back: a stored "folder" with
        // an outdated helper opens at "helper".
        const bool early =
            m_step == SetupStep::Welcome || m_step == SetupStep::Zazo || m_step == SetupStep::Helper;
        if (state != VelmorHelperState::Kind::Ready && !early) {
            log("Velmor setup: the helper needs updating; back to step 3 from " + stepRaw(m_step));
            m_step = SetupStep::Helper;  // not stored: the next go() writes the key
        }
    }
    if (m_deps.storeStartSoon) m_deps.storeStartSoon();
    if (m_deps.showPage) m_deps.showPage("setup");
    if (m_deps.openSheet) m_deps.openSheet();
    // Calls enter() and not go(), so that merely opening setup writes no step to the settings.
    enter(m_step);
    emit changed();
}

void VelmorSetup::go(SetupStep step) {
    m_step = step;
    // Written at each move, so the next start opens at the step last reached.
    m_deps.settings->setValue(kStepKey, QString::fromStdString(stepRaw(step)));
    enter(step);
    emit changed();
}

void VelmorSetup::enter(SetupStep step) {
    // Runs at every arrival on a step, also when the person comes back to it, so whatever is
    // loaded here must bear repeating.
    switch (step) {
        case SetupStep::Helper:
        case SetupStep::Claude:
            refreshHelperFacts();
            break;
        case SetupStep::Projects:
            if (m_deps.placesReload) m_deps.placesReload();
            break;
        case SetupStep::You:
            loadAnswers();
            break;
        case SetupStep::Know:
            loadKnowSources();
            break;
        default:
            break;
    }
}

void VelmorSetup::saveMarks() {
    // Writes the whole map each time, in the same words the constructor reads back.
    QVariantMap map;
    for (const auto& [step, mark] : m_marks)
        map.insert(QString::fromStdString(stepRaw(step)), QString::fromStdString(markRaw(mark)));
    m_deps.settings->setValue(kMarksKey, map);
}

// Emits changed() by way of go() or finish(), so callers return right after it. They set their own
// lines and states before the call, because the next step is entered inside it.
void VelmorSetup::mark(SetupStep step, SetupMark mark) {
    m_marks[step] = mark;
    saveMarks();
    log(formatted("Velmor setup: %s %s at %.0f s", stepRaw(step), markRaw(mark), now() - m_began));
    // Today has no step after it, so marking it, as done or skipped, is what finishes setup.
    if (auto next = stepAfter(step))
        go(*next);
    else
        finish();
}

void VelmorSetup::finish() {
    m_finished = true;
    // Once this is stored, startIfNeeded() returns at once on later starts.
    m_deps.settings->setValue(kFinishedKey, true);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "Velmor setup: finished at %.0f s", now() - m_began);
    log(buffer);
    if (m_deps.storeStartSoon) m_deps.storeStartSoon();
    if (m_deps.showPage) m_deps.showPage("today");
    emit changed();
}

std::optional<SetupMark> VelmorSetup::shownMark(SetupStep step) const {
    const auto it = m_marks.find(step);
    if (it == m_marks.end()) return std::nullopt;
    // A Done for the helper shows only while the runner is installed and, where the state can be
    // asked, Ready. The stored mark is left alone, so it shows again once the helper is in order.
    // A Skipped is shown as it is.
    if (step == SetupStep::Helper && it->second == SetupMark::Done) {
        const bool installed = m_deps.runnerInstalled && m_deps.runnerInstalled();
        if (!installed) return std::nullopt;
        if (m_deps.helperState && m_deps.helperState() != VelmorHelperState::Kind::Ready) return std::nullopt;
    }
    return it->second;
}

// ---------------------------------------------------------------------------------------------
// Actions

void VelmorSetup::tryZazo() {
    // Gives either a path or the reason there is none. A missing function yields the same kind of
    // pair, so one branch below handles both failures.
    auto [path, why] = m_deps.makeDemo
                           ? m_deps.makeDemo()
                           : std::pair<std::optional<std::string>, std::string>{std::nullopt, "no demo copy"};
    if (!path) {
        m_zazoLine = "Zazo could not be opened: " + why;
        emit changed();
        return;
    }
    // Opening the demo sets no mark and does not move the step, so setup can go on from the same
    // place; open() leaves the demo again.
    if (m_deps.useDemo) m_deps.useDemo(*path);
    m_zazoLine.reset();
    log("Velmor setup: Zazo opened");
    if (m_deps.storeStartSoon) m_deps.storeStartSoon();
    if (m_deps.showPage) m_deps.showPage("today");
    emit changed();
}

void VelmorSetup::installHelper(bool stay) {
    // None means installed; any text is the sentence to show.
    m_helperLine =
        m_deps.installHelper ? m_deps.installHelper() : std::optional<std::string>("Not installed.");
    refreshHelperFacts();
    if (!m_helperLine) {
        if (stay) {
            // Set directly, because mark() would also move on to the next step, and `stay` asks to
            // remain here.
            m_marks[SetupStep::Helper] = SetupMark::Done;
            saveMarks();
        } else {
            mark(SetupStep::Helper, SetupMark::Done);
            return;
        }
    }
    emit changed();
}

// Turns a refusal by the runner into a sentence for the page. It recognises two cases by their
// wording, so those phrases must match what the runner prints; any other text passes through with
// only the home shortened to "~".
std::string VelmorSetup::plain(const std::string& refusal, const std::string& home) {
    std::string text = refusal;
    if (home.size() > 1) {
        std::size_t at = 0;
        while ((at = text.find(home, at)) != std::string::npos) {
            text.replace(at, home.size(), "~");
            // Steps past the "~" just put in, so the search goes on behind it.
            at += 1;
        }
    }
    if (text.find("pick a folder that does not sync") != std::string::npos) {
        std::string part = text;
        // Keeps what stands between the last "inside " and the next semicolon. From "it is inside
        // ~/Dropbox; pick a folder that does not sync" the part is "~/Dropbox". Without "inside ",
        // the text up to the first semicolon is used.
        if (auto at = text.rfind("inside "); at != std::string::npos) part = text.substr(at + 7);
        if (auto semi = part.find(';'); semi != std::string::npos) part = part.substr(0, semi);
        return "That place syncs to the cloud (" + part +
               "). Two computers writing one folder makes a mess, so pick a place that does not sync.";
    }
    if (text.find("is not empty") != std::string::npos)
        return "That folder already has files in it. Pick an empty or new folder.";
    return text;
}

void VelmorSetup::makeFolder() {
    if (!m_deps.panels) return;
    PanelRequest request;
    request.kind = PanelRequest::Kind::Save;
    request.title = "New Velmor Folder";
    request.prompt = "Make Folder";
    request.message =
        "Where should your Velmor folder go? Your home folder is a good place. Not a cloud-synced folder "
        "such as "
        "Dropbox.";
    // At home, with the suggested name typed in: the folder need not exist yet.
    request.startDir = m_deps.home;
    request.name = "Velmor";
    request.chooseFolders = true;
    request.canCreateFolders = true;
    const auto chosen = m_deps.panels(request);
    // A cancelled panel changes nothing, and an earlier line stays on the page.
    if (!chosen || chosen->empty()) return;
    const std::string place = chosen->front();

    // A folder that is already a Velmor folder is opened as it is, with no run of the runner.
    if (m_deps.isProductFolder && m_deps.isProductFolder(place)) {
        if (!m_deps.useFolder || !m_deps.useFolder(place)) return;
        m_folderLine.reset();
        mark(SetupStep::Folder, SetupMark::Done);
        return;
    }
    const auto engine = m_deps.bundledEngine ? m_deps.bundledEngine() : std::nullopt;
    if (!engine) {
        m_folderLine = kNoEngine;
        emit changed();
        return;
    }
    // Set before the run starts; folderEnded() clears it, or the branch below when nothing could
    // be started.
    m_folderBusy = true;
    m_folderLine = "Making " + (m_deps.written ? m_deps.written(place) : place) + "…";
    emit changed();

    struct Box {
        std::optional<std::string> refusal;
        bool made = false;
    };
    // Shared by the two callbacks, which run after this method has returned: the lines fill it and
    // the ending reads it.
    auto box = std::make_shared<Box>();
    QPointer<VelmorSetup> self(this);
    const bool started = m_deps.run && m_deps.run(
                                           {"new-folder", place, "--engine", *engine}, std::nullopt,
                                           [box](const std::string& line) {
                                               const VelmorChatLine parsed = VelmorChatStream::parse(line);
                                               const auto* runner = parsed.as<VelmorChatLine::Runner>();
                                               if (!runner) return;
                                               if (runner->key == "REFUSED") box->refusal = runner->value;
                                               if (runner->key == "FOLDER") box->made = true;
                                           },
                                           [self, box, place](const VelmorRunnerEnding& ending) {
                                               if (self)
                                                   self->folderEnded(place, ending, box->refusal, box->made);
                                           });
    if (!started) {
        m_folderBusy = false;
        m_folderLine = kNoHelper;
        emit changed();
    }
}

void VelmorSetup::folderEnded(const std::string& place, const VelmorRunnerEnding& ending,
                              const std::optional<std::string>& refusal, bool made) {
    m_folderBusy = false;
    // Success needs both exit status 0 and a FOLDER line; either one alone is treated as a
    // failure.
    if (ending.status == 0 && made) {
        if (m_deps.useFolder && m_deps.useFolder(place)) {
            m_folderLine.reset();
            log("Velmor setup: folder made");
            mark(SetupStep::Folder, SetupMark::Done);
            return;
        }
        // The folder exists on disk here but could not be taken into use, so the message differs
        // from that of a folder never made.
        auto problem = m_deps.folderProblem ? m_deps.folderProblem() : std::nullopt;
        m_folderLine = problem ? *problem : kMadeNotOpened;
        emit changed();
        return;
    }
    // The runner's own refusal comes first, then the note of the ending, then a fixed sentence.
    std::string why = refusal ? *refusal : ending.note().value_or(kNotMade);
    m_folderLine = plain(why, m_deps.home);
    // Only a refusal is logged in words, with its paths replaced; without one the log gets just
    // the exit status, not the note.
    log("Velmor setup: folder refused: " +
        (refusal ? unpathed(*refusal, place, m_deps.home) : "exit " + std::to_string(ending.status)));
    emit changed();
}

void VelmorSetup::chooseExisting() {
    const auto before = m_deps.folderTop ? m_deps.folderTop() : std::nullopt;
    if (m_deps.chooseFolder) m_deps.chooseFolder();
    const auto after = m_deps.folderTop ? m_deps.folderTop() : std::nullopt;
    // Success is judged by the folder in use before and after. A cancelled choice, or the same
    // folder picked again, leaves the step unmarked.
    if (!after || after == before) return;
    // The demo's folder does not count as the person's own.
    if (m_deps.isDemo && m_deps.isDemo()) return;
    mark(SetupStep::Folder, SetupMark::Done);
}

void VelmorSetup::loadAnswers() {
    const auto data = m_deps.folderData ? m_deps.folderData() : std::nullopt;
    if (!data || (m_deps.isDemo && m_deps.isDemo()) || !m_deps.readConfig) return;
    const ConfigRead read = m_deps.readConfig();
    if (read.kind == ConfigRead::Kind::Refused) return;
    const nlohmann::json& object = read.object;
    if (!object.is_object()) return;
    // Only answers still unset are filled, so words typed but not yet saved survive leaving the
    // step and coming back. A value of the wrong type in the config is passed over.
    if (name.empty())
        if (auto it = object.find("user_name"); it != object.end() && it->is_string())
            name = it->get<std::string>();
    if (!workComputer)
        if (auto it = object.find("work_computer"); it != object.end() && it->is_boolean())
            workComputer = it->get<bool>();
    emit changed();
}

// Works in stages: the manual is written, then offered for recording, then the answers go to the
// grant and the config. A failed stage stops there with a line and no mark, and what the earlier
// stages wrote stays.
void VelmorSetup::saveAnswers() {
    const auto data = m_deps.folderData ? m_deps.folderData() : std::nullopt;
    if (!data || (m_deps.isDemo && m_deps.isDemo())) {
        m_youLine = kFolderFirst;
        emit changed();
        return;
    }
    const std::string path = joinPath(*data, kManualPath);
    const GuardedText read = GuardedText::read(path);
    // Only Refused stops here. With any other kind the text goes on as read, and an empty one
    // later tells recordManual() that there was no manual before.
    if (read.kind == GuardedText::Kind::Refused) {
        m_youLine = std::string(kNotKept) + read.reason + ".";
        emit changed();
        return;
    }
    // Kept byte for byte, since its digest is compared with the one the runner recorded; the edits
    // are made on a copy with plain line feeds.
    const std::string before = read.text;
    std::string copy = plainLineFeeds(before);
    copy = VelmorManual::fill(copy, "Who I am", name);
    copy = VelmorManual::fill(copy, "What I work on", work);
    copy = VelmorManual::fill(copy, "How I want to be written to", writeTo);
    // Without an answer this section of the manual stays as it was.
    if (workComputer)
        copy = VelmorManual::fill(copy, "Is this a work computer?", *workComputer ? "yes" : "no");
    const std::string today =
        m_deps.today ? m_deps.today() : QDate::currentDate().toString("yyyy-MM-dd").toStdString();
    copy = VelmorManual::dated(copy, today);
    // One CR LF anywhere in the old text gives the whole file CR LF, so mixed line breaks come out
    // uniform.
    if (before.find("\r\n") != std::string::npos) copy = crlf(copy);

    const std::string folder = parentDir(path);
    if (Status made = ensurePrivateDir(*data, folder); !made) {
        m_youLine = std::string(kNotKept) + "its folder could not be made.";
        emit changed();
        return;
    }
    if (Status wrote = writeFileAtomic(path, copy); !wrote) {
        m_youLine = std::string(kNotKept) + "it could not be written.";
        emit changed();
        return;
    }
    // The manual is already written at this point; a runner that does not take all three words
    // only leaves it unrecorded.
    if (m_deps.runnerTakes && m_deps.runnerTakes("record") && m_deps.runnerTakes("orders") &&
        m_deps.runnerTakes("file"))
        recordManual(before, copy);

    // isspace() is undefined for negative values, hence the casts: bytes of a UTF-8 name can be
    // negative as plain char.
    std::string trimmed = name;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    std::size_t lead = 0;
    while (lead < trimmed.size() && std::isspace(static_cast<unsigned char>(trimmed[lead]))) ++lead;
    trimmed.erase(0, lead);
    // The work-computer answer keeps life areas out; the application holds it like a grant.
    if (workComputer && m_deps.setGrant) m_deps.setGrant("work_computer", nlohmann::json(*workComputer));
    // A name of blanks alone counts as empty, so it never overwrites a stored user_name, and with
    // no answer either the config is not touched.
    if ((!trimmed.empty() || workComputer) && m_deps.changeConfig) {
        const std::optional<bool> answer = workComputer;
        auto reason = m_deps.changeConfig(true, [trimmed, answer](nlohmann::json& object) {
            if (!trimmed.empty()) object["user_name"] = trimmed;
            if (answer) object["work_computer"] = *answer;
        });
        if (reason) {
            m_youLine = std::string(kConfigLag) + *reason;
            emit changed();
            return;
        }
    }
    m_youLine.reset();
    // Logs lengths and not words, so nothing the person wrote about themselves ends up in the log.
    log("Velmor setup: answers kept (" + std::to_string(characters(name)) + "/" +
        std::to_string(characters(work)) + "/" + std::to_string(characters(writeTo)) +
        " characters, work computer " + (workComputer ? (*workComputer ? "yes" : "no") : "not answered") +
        ")");
    mark(SetupStep::You, SetupMark::Done);
}

// The runner records the manual it steers by. Setup accepts only the bytes it wrote itself, and
// only when the runner had recorded what setup read (or there was no manual): anything else, a
// change made in between or a manual the person never saw, goes to the manual card instead.
void VelmorSetup::recordManual(const std::string& before, const std::string& written) {
    // Needs a folder: saveAnswers() has made sure of one before it calls this.
    const std::string path = joinPath(*m_deps.folderData(), kManualPath);
    const GuardedText back = GuardedText::read(path);
    if (back.kind != GuardedText::Kind::Found) return;
    const std::optional<std::string> oldDigest =
        before.empty() ? std::nullopt : std::optional<std::string>(manualDigest(before));
    // Read back from disk, so a change made by someone else since the write shows up as a
    // difference.
    const bool same = back.text == written;
    const std::string digest = manualDigest(written);
    auto check = m_deps.manualCheck;
    if (!m_deps.manualShow || !m_deps.manualAccept) {
        if (check) check();
        return;
    }
    QPointer<VelmorSetup> self(this);
    m_deps.manualShow([self, oldDigest, same, digest, check](VelmorVerbs::Reply<VelmorVerbs::Manual> reply) {
        if (!self) return;
        // `fresh` means that neither side knew a manual before. `follows` means that the runner
        // had recorded exactly what setup read: if setup read digest A and wrote B, a recorded A
        // lets B be accepted, while a recorded C leaves it to the card.
        const bool fresh = reply.value && !reply.value->recorded && !oldDigest;
        const bool follows = reply.value && oldDigest && reply.value->recorded == oldDigest;
        if (same && (fresh || follows)) {
            self->m_deps.manualAccept(digest, [self, check](std::optional<std::string> why) {
                if (!self) return;
                if (why) self->log("Velmor setup: the manual was not recorded: " + *why);
                // Runs whether or not the accept went through, so the card shows the state that
                // resulted.
                if (check) check();
            });
            return;
        }
        if (check) check();
    });
}

// ---------------------------------------------------------------------------------------------
// Getting to know you

void VelmorSetup::loadKnowSources() {
    if (!m_deps.folderData || !m_deps.folderData()) return;
    const auto saved = m_deps.grantValue ? m_deps.grantValue("know_sources") : std::nullopt;
    std::map<std::string, bool> sources;
    for (const auto& source : knowSourceNames()) {
        // A source is on unless it was saved as off: with {"codex": false} saved, codex is off and
        // the other three are on.
        bool on = true;
        if (saved && saved->is_object())
            if (auto it = saved->find(source.key); it != saved->end() && it->is_boolean())
                on = it->get<bool>();
        sources[source.key] = on;
    }
    m_knowSources = std::move(sources);
    // Only from Idle, so a draft left from an earlier session is picked up, while a failed or
    // finished state is not replaced on coming back to the step.
    if (m_know.kind == KnowState::Kind::Idle && loadDraft()) m_know = {KnowState::Kind::Ready, {}};
    emit changed();
}

void VelmorSetup::setKnowSource(const std::string& key, bool on) {
    // Set before the folder is looked for, so the switch moves on the page even when there is
    // nowhere to store it yet.
    m_knowSources[key] = on;
    emit changed();
    if (!m_deps.folderData || !m_deps.folderData()) return;
    nlohmann::json map = nlohmann::json::object();
    // Starts from the saved map and not from the sources shown, so keys this code does not list
    // are kept.
    if (auto saved = m_deps.grantValue ? m_deps.grantValue("know_sources") : std::nullopt;
        saved && saved->is_object())
        map = *saved;
    map[key] = on;
    if (m_deps.setGrant) m_deps.setGrant("know_sources", map);
    if (!m_deps.changeConfig) return;
    if (auto reason =
            m_deps.changeConfig(false, [map](nlohmann::json& object) { object["know_sources"] = map; })) {
        // The grant is already set and is what loadKnowSources() reads, so the choice holds; the
        // line only says that the config did not follow.
        m_youLine = std::string(VelmorConfig::kSwitchLag) + *reason;
        emit changed();
    }
}

void VelmorSetup::setStruck(std::size_t index, bool struck) {
    // An index past the end is ignored, since a newer draft may have fewer lines.
    if (index >= m_knowLines.size()) return;
    m_knowLines[index].struck = struck;
    emit changed();
}

bool VelmorSetup::loadDraft() {
    const auto data = m_deps.folderData ? m_deps.folderData() : std::nullopt;
    if (!data) return false;
    const GuardedText read = GuardedText::read(joinPath(*data, KnowDraft::kPath));
    if (read.kind != GuardedText::Kind::Found) return false;
    // Replaces the lines held, and with them any strikes set on the page. A draft that cannot be
    // read leaves them untouched, and one without lines counts as no draft.
    m_knowLines = KnowDraft::parse(read.text);
    return !m_knowLines.empty();
}

void VelmorSetup::draftKnow() {
    if (m_know.busy()) return;
    m_know = {KnowState::Kind::Drafting, {}};
    emit changed();
    // The callback may use `this`, because runKnow() calls it only after checking that the object
    // still exists. A run that ends well but leaves no readable draft is still shown as failed.
    runKnow(std::nullopt, [this](bool ok, std::string line) {
        if (!ok)
            m_know = {KnowState::Kind::Failed, line};
        else if (loadDraft())
            m_know = {KnowState::Kind::Ready, {}};
        else
            m_know = {KnowState::Kind::Failed, kNoDraft + line};
        emit changed();
    });
}

void VelmorSetup::writeKnow() {
    // Only a draft that is ready can be written, so a second press during the run does nothing.
    // After a failure a new draft has to come first.
    if (m_know.kind != KnowState::Kind::Ready) return;
    const std::string words = KnowDraft::words(m_knowLines);
    m_know = {KnowState::Kind::Writing, {}};
    emit changed();
    runKnow(words, [this](bool ok, std::string line) {
        if (ok) {
            // Set before mark(), which enters the next step and emits changed().
            m_know = {KnowState::Kind::Written, line};
            mark(SetupStep::Know, SetupMark::Done);
            return;
        }
        m_know = {KnowState::Kind::Failed, line};
        emit changed();
    });
}

void VelmorSetup::runKnow(std::optional<std::string> words, std::function<void(bool, std::string)> then) {
    auto stream = std::make_shared<VelmorActionStream>();
    Words args = {"skill", "get-to-know-you"};
    // The flag only announces the words; they are handed to the run separately and not as an
    // argument.
    if (words) args.push_back("--words");
    const double start = now();
    const bool writing = words.has_value();
    QPointer<VelmorSetup> self(this);
    const bool started =
        m_deps.run && m_deps.run(
                          args, words, [stream](const std::string& line) { stream->add(line); },
                          [self, stream, start, writing, then](const VelmorRunnerEnding& ending) {
                              if (!self) return;
                              auto [ok, line] = stream->outcome(ending);
                              self->log(formatted("Velmor setup: get-to-know-you %s %s in %.0f s: ",
                                                  writing ? "write" : "draft", ok ? "done" : "failed",
                                                  self->now() - start) +
                                        line);
                              // Reloaded after a failed run as well, and before the caller's
                              // callback changes the state.
                              if (self->m_deps.storeReload) self->m_deps.storeReload();
                              then(ok, line);
                          });
    if (!started) {
        // `then` is not called when nothing started, so the state is set here; otherwise it would
        // stay at Drafting or Writing with no ending to move it on.
        m_know = {KnowState::Kind::Failed, kNoHelper};
        emit changed();
    }
}

}  // namespace velmor
