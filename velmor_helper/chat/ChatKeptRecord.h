#pragma once
// The chat's kept record: the record file of the chat's sessions, the kept words of each
// conversation and the replaced marks of the person's notes, all in the chat folder. It reads a
// conversation's kept lines back for the chat page, forgets lines on request, keeps the lines of a
// turn the helper answers itself (an undo), and records a note the person replaced.
//
// Any thread: the kept words are read, rewritten and appended under KeptText's own lock, the
// record and the marks under theirs.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/chat/ChatForgetWire.h"
#include "shared/chat/ChatForgotWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatReplacedWire.h"
#include "shared/core/Status.h"
#include "shared/files/PrivateFiles.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/host/ReplacedMarksFile.h"
#include "velmor_helper/records/HostRecord.h"
#include "velmor_helper/records/KeptText.h"
#include "velmor_helper/records/TalkID.h"

namespace velmor {

class ChatKeptRecord {
public:
    static constexpr std::size_t kMostForget = 500;
    static constexpr std::size_t kForgetIDBytes = 40;

    // Opens the record, the kept words and the replaced marks in the (already private) chat folder,
    // each written through `files`. The failure names what could not be opened.
    static Result<std::unique_ptr<ChatKeptRecord>> open(const std::string& folder, const FileCalls& files,
                                                        std::shared_ptr<HelperLog> log);

    HostRecord& record() { return *m_record; }
    KeptText& kept() { return *m_kept; }
    const std::shared_ptr<ReplacedMarksFile>& marks() const { return m_marks; }

    // The kept lines of a conversation for the chat page, or nothing for an id TalkID refuses or
    // a file that cannot be read.
    std::optional<std::vector<ChatLineWire>> lines(const std::string& talk);
    std::optional<ChatForgotWire> forget(const ChatForgetWire& request);
    bool replaced(const ChatReplacedWire& request);
    // Appends one line of `who` ("person" or "agent") as the session host appends its own; an
    // empty text is not kept, and a failed write is only logged.
    void keepLine(const TalkID& talk, const std::string& who, const std::string& text);

    // The kept lines of a conversation fitted to one link frame, oldest dropped first.
    static std::vector<ChatLineWire> fittedLines(const std::string& talk, std::vector<ChatLineWire> lines);

private:
    ChatKeptRecord(std::unique_ptr<HostRecord> record, std::unique_ptr<KeptText> kept,
                   std::shared_ptr<ReplacedMarksFile> marks, std::shared_ptr<HelperLog> log);
    void say(const std::string& line) const;

    // Constant after construction; each guards itself.
    const std::unique_ptr<HostRecord> m_record;
    const std::unique_ptr<KeptText> m_kept;
    const std::shared_ptr<ReplacedMarksFile> m_marks;
    const std::shared_ptr<HelperLog> m_log;
};

}  // namespace velmor
