/*
 * Three stores in one folder are opened together, and if one of them fails no object is made.
 * keepLine() masks and appends a line; lines() reads a conversation back, filters it and passes
 * the rest to fittedLines() to stay within one link frame. The ids given to kept lines come back
 * in forget(), which removes those lines and notes the removal in the session record. Refused
 * requests give nothing or false, while a failed write in keepLine() goes only to the log.
 */
#include "velmor_helper/chat/ChatKeptRecord.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <set>

#include "shared/chat/ChatLinesWire.h"
#include "shared/files/UniqueFd.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperVerbs.h"
#include "shared/link/HelperWire.h"
#include "shared/text/SecretMask.h"
#include "velmor_helper/chat/ChatEventMap.h"
#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {

Result<std::unique_ptr<ChatKeptRecord>> ChatKeptRecord::open(const std::string& folder,
                                                             const FileCalls& files,
                                                             std::shared_ptr<HelperLog> log) {
    std::string why;
    auto record = HostRecord::over(folder + "/record", &why);
    if (!record) return Status::io("the chat's record folder: " + why);
    auto owned = std::make_unique<HostRecord>(std::move(*record));
    // Set before the record is handed to the new object, so writes made through that object use
    // the given file calls. The kept words get the same below.
    owned->useCalls(files);
    auto kept = KeptText::over(folder + "/kept", &why);
    if (!kept) return Status::io("the chat's kept folder: " + why);
    kept->useCalls(files);
    auto marks = ReplacedMarksFile::open(folder, files);
    if (!marks) return Status::io("the replaced marks could not be opened");
    // The constructor is private, so make_unique could not reach it.
    return std::unique_ptr<ChatKeptRecord>(
        new ChatKeptRecord(std::move(owned), std::move(kept), std::move(marks.value()), std::move(log)));
}

ChatKeptRecord::ChatKeptRecord(std::unique_ptr<HostRecord> record, std::unique_ptr<KeptText> kept,
                               std::shared_ptr<ReplacedMarksFile> marks, std::shared_ptr<HelperLog> log)
    : m_record(std::move(record)),
      m_kept(std::move(kept)),
      m_marks(std::move(marks)),
      m_log(std::move(log)) {}

void ChatKeptRecord::say(const std::string& line) const {
    if (m_log) m_log->say(line);
}

void ChatKeptRecord::keepLine(const TalkID& talk, const std::string& who, const std::string& text) {
    if (text.empty()) return;
    KeptText::Entry entry;
    entry.at = HostRecord::stamp(std::chrono::system_clock::now()).at;
    entry.who = who;
    // Masking comes before encoding, so the file gets the masked text. The prefix test for the
    // origin still reads the words as they were given.
    entry.text = SecretMask::mask(text).text;
    // Eight bytes make 16 hex digits, which is within the length and the letters and digits that
    // forget() accepts.
    entry.id = HelperWire::hex(HelperWire::randomBytes(8));
    // A person's line counts as "typed" unless it starts with the card prefix; those lines and the
    // agent's are marked "velmor".
    entry.origin =
        who == "person" ? (text.rfind(ChatWords::kCardPrefix, 0) == 0 ? "velmor" : "typed") : "velmor";
    std::string line;
    // Encoding comes before the lock and the open, so a line that cannot be encoded neither
    // creates nor touches the file.
    try {
        line = wire::encode(entry.toJson());
    } catch (...) {
        return;
    }
    // Held from the open to the end of the append, so a rewrite by forget() cannot fall between
    // the two.
    std::lock_guard hold(m_kept->lock());
    const std::string file = m_kept->fileOf(talk);
    // O_NOFOLLOW refuses a link in the file's place, O_APPEND puts each write at the current end,
    // and the 0600 mode matters only when the file is created.
    UniqueFd fd(
        m_kept->calls().callOpen(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    Status failure;
    // The checks run in this order so that nothing is appended to a file checkPlain() refuses.
    if (!fd)
        failure = HostFiles::cannotWrite(errno);
    else if (!HostRecord::checkPlain(fd.get()))
        failure = HostFiles::notPlain();
    else if (!appendWholeLine(fd.get(), line, file, m_kept->calls()))
        failure = HostFiles::cannotWrite(errno);
    if (!failure.isOk()) say("chat: a line of the kept text was not written: " + failure.message());
}

std::vector<ChatLineWire> ChatKeptRecord::fittedLines(const std::string& talk,
                                                      std::vector<ChatLineWire> lines) {
    // Measured as the "chat-lines" reply they travel in, whatever the request's id.
    auto measure = [&](std::size_t from) {
        const ChatLinesWire reply{
            talk, std::vector<ChatLineWire>(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end())};
        return verbs::replyBytes<verbs::ChatLines>(verbs::kWidestId, reply);
    };
    auto fitting = [](const std::optional<std::size_t>& bytes) {
        return bytes && *bytes <= ChatEventMap::kFitBytes;
    };
    // Each line's share of the frame is measured once; the drop-an-eighth steps then add sizes
    // instead of writing the list again, and one real write confirms the answer.
    const std::optional<std::size_t> base = measure(lines.size());
    std::size_t from = 0;
    if (base) {
        std::vector<std::size_t> share(lines.size());
        std::size_t total = *base;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A line's JSON travels inside the frame's payload string, so it is counted as escaped
            // once more. Each line but the first adds a comma: three lines cost the base, their
            // shares and 2.
            share[i] = ChatEventMap::escapedBytes(wire::encode(lines[i].toJson()));
            total += share[i] + (i ? 1 : 0);
        }
        while (total > ChatEventMap::kFitBytes && from < lines.size()) {
            const std::size_t left = lines.size() - from;
            // With 100 lines the steps drop 12, then 11 of 88, then 9 of 77; below nine lines they
            // go one at a time.
            const std::size_t drop = left < 9 ? 1 : left / 8;
            // The last line has no comma after it, so dropping them all brings the total back to
            // the base.
            for (std::size_t i = from; i < from + drop; ++i)
                total -= share[i] + (i + 1 < lines.size() ? 1 : 0);
            from += drop;
        }
    }
    // The slow steps, from where the sizes stopped, if the real write disagrees.
    while (from < lines.size() && !fitting(measure(from))) {
        const std::size_t left = lines.size() - from;
        from += left < 9 ? 1 : left / 8;
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(from));
    return lines;
}

std::optional<std::vector<ChatLineWire>> ChatKeptRecord::lines(const std::string& talk) {
    auto id = TalkID::make(talk);
    if (!id) return std::nullopt;
    auto read = m_kept->entries(*id);
    if (!read.status.isOk()) return std::nullopt;
    std::vector<ChatLineWire> out;
    for (const auto& entry : read.value) {
        if (entry.who == "person" && entry.text.rfind(ChatWords::kCardPrefix, 0) == 0) continue;
        if (entry.text.empty()) continue;
        // A not-sent notice without a session takes the person's line before it along: "hello"
        // followed by the notice leaves neither on the page. Only the last line already put out is
        // looked at.
        if (entry.who == "agent" && !entry.session && entry.text.rfind(ChatWords::kNotSentPrefix, 0) == 0) {
            if (!out.empty() && out.back().who == "person") out.pop_back();
            continue;
        }
        ChatLineWire line;
        line.at = entry.at;
        line.who = entry.who;
        line.text = entry.text;
        line.origin = entry.origin;
        line.id = entry.lineID();
        if (entry.who == "agent") {
            line.folder = entry.folder;
            // The session id goes out only for an acting line that also has a folder; other agent
            // lines leave it unset.
            if (entry.folder && entry.kind == std::optional<std::string>("acting"))
                line.session = entry.session;
        }
        out.push_back(std::move(line));
    }
    return fittedLines(talk, std::move(out));
}

std::optional<ChatForgotWire> ChatKeptRecord::forget(const ChatForgetWire& request) {
    auto talk = TalkID::make(request.talk);
    if (!talk || request.ids.empty() || request.ids.size() > kMostForget) return std::nullopt;
    // One bad id refuses the whole request before anything is removed.
    for (const auto& id : request.ids) {
        if (id.size() > kForgetIDBytes) return std::nullopt;
        for (char c : id) {
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
                return std::nullopt;
        }
    }
    // The set folds repeated ids together, and the count below is of lines really removed, so it
    // can be lower than the number of ids sent.
    auto removed = m_kept->forget(*talk, std::set<std::string>(request.ids.begin(), request.ids.end()));
    if (!removed.status.isOk()) return std::nullopt;
    const auto count = static_cast<std::int64_t>(removed.value.size());
    if (count > 0) {
        auto stamp = HostRecord::stamp(std::chrono::system_clock::now());
        RecordLine line;
        line.at = stamp.at;
        line.day = stamp.day;
        line.month = stamp.month;
        line.event = "forgot";
        line.talk = request.talk;
        std::string note = std::to_string(count) + " line(s): ";
        // The note says who and when, not the words. Removing 25 lines gives "25 line(s): "
        // followed by the first 20 entries.
        for (std::size_t i = 0; i < removed.value.size() && i < 20; ++i) {
            if (i) note += ", ";
            note += removed.value[i].who + " at " + removed.value[i].at;
        }
        line.note = note;
        (void)m_record->append(line);
        say("chat: forgot " + std::to_string(count) + " line(s) of a talk");
    }
    return ChatForgotWire{count, ChatWords::forgotLine(count)};
}

bool ChatKeptRecord::replaced(const ChatReplacedWire& request) {
    auto stamp = HostRecord::stamp(std::chrono::system_clock::now());
    // Resolved first, because both notes are tested against this resolved folder.
    auto data = SessionPlaces::realPath(request.data);
    if (!data) return false;
    // A relative note is read against the data folder, the old as the new.
    auto resolve = [&](const std::string& path) {
        return SessionPlaces::realPath(path.rfind('/', 0) == 0 ? path : request.data + "/" + path);
    };
    auto old = resolve(request.old);
    if (!old || !SessionPlaces::inside(*old, *data)) return false;
    ReplacedMarks::Mark mark;
    mark.old = *old;
    mark.at = stamp.at;
    // An undo stores the old path without a replacement and leaves the newer path unread.
    if (!request.undo.value_or(false)) {
        auto newer = resolve(request.newer);
        // Compared after resolving, so two spellings of one place count as the same note and are
        // refused.
        if (!newer || *newer == *old || !SessionPlaces::inside(*newer, *data)) return false;
        auto noteName = [](const std::string& path) {
            return path.size() > 3 && (path.ends_with(".md") || path.ends_with(".txt"));
        };
        if (!noteName(*old) || !noteName(*newer)) return false;
        mark.replacement = *newer;
    }
    return m_marks->add(mark).isOk();
}

}  // namespace velmor
