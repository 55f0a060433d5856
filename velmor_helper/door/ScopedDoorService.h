#pragma once
// The helper's door service: the one object that answers the door tools of hosted sessions. It
// keeps one scope per session (set by the chat host, checked here and kept unchanged), counts each
// session's uses of each tool (every call counts, refused ones too), checks each call's
// arguments, and answers from the notes shelf, the skills folder, the spend record and the
// engine's reads, or passes act proposals and hand-over requests to the chat host's callbacks.
//
// Threads: call() runs on the shim door's connection threads, several at once; set() and
// revoke() come from the chat host, the link host and the shim door. m_lock guards every field and
// is held only to copy a scope, update a count or read a field: never across a file read, an
// engine run or a callback.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shared/door/DoorScope.h"
#include "velmor_helper/door/DoorAct.h"
#include "velmor_helper/door/EngineProgram.h"
#include "velmor_helper/door/NoteShelf.h"
#include "velmor_helper/services/DoorService.h"
#include "velmor_helper/services/ReplacedMarks.h"

namespace velmor {

class ScopedDoorService final : public DoorService {
public:
    static constexpr std::int64_t kToolLimit = 500;
    static constexpr std::int64_t kSkillLimit = 32;
    static constexpr std::size_t kWordsLimit = 16000;
    static constexpr std::size_t kMostClosed = 256;
    static constexpr std::size_t kMostHidden = 256;
    static constexpr std::size_t kHiddenKeyLimit = 200;
    static constexpr std::size_t kRecordLimit = 1000000;
    static constexpr std::size_t kSkillFileLimit = 128000;

    static constexpr const char* kNoScope = "This turn is not ready. Try again from Velmor.";
    static constexpr const char* kLimit = "This tool has reached its limit for this session.";
    static constexpr const char* kUnknown = "Unknown Velmor tool.";
    static constexpr const char* kNoDetails = "This tool takes no details.";
    static constexpr const char* kBadDetail = "A detail Velmor cannot use.";
    static constexpr const char* kNoHands = "This conversation cannot hand over to a working session.";

    using Hands = std::function<DoorReply(const std::string& session, const std::string& reason)>;
    using Acts = std::function<DoorReply(const std::string& session, const DoorAct& act)>;

    explicit ScopedDoorService(std::shared_ptr<const NoteShelf> shelf = nullptr,
                               EngineProgram::Limits limits = {});

    bool set(const DoorScope& scope) override;
    DoorReply call(const std::string& session, const DoorCall& call) override;
    void revoke(const std::string& session) override;

    void setHands(Hands hands);
    void setActs(Acts acts);
    void setMarks(std::shared_ptr<const ReplacedMarks> marks);

    // The number of sessions with a scope and of live use counts (for the memory check).
    std::size_t scopeCount() const;
    std::size_t useCount() const;

    static bool validSkillName(const std::string& name);
    // The text the AI gets for a note: cleaned, with warning lines when it was replaced, had
    // hidden text, or holds something that reads like an order.
    static std::string guarded(const std::string& text, const std::optional<ReplacedMarks::Mark>& mark);
    static std::string replacedSentence(const ReplacedMarks::Mark& mark);

    // The readers behind the tools, after the arguments were checked.
    DoorReply search(const std::string& query, const DoorScope& scope) const;
    DoorReply readNote(const std::string& path, const DoorScope& scope) const;
    static DoorReply skills(const DoorScope& scope);
    static DoorReply skill(const std::string& name, const DoorScope& scope);
    static DoorReply record(const DoorScope& scope);
    static DoorReply proposal(const DoorAct& act, const std::string& words);

private:
    DoorReply act(const std::string& session, const DoorCall& call, const DoorScope& scope) const;
    std::optional<ReplacedMarks::Mark> markOf(const std::string& note) const;
    std::shared_ptr<const NoteShelf> shelf() const;

    const EngineProgram::Limits m_limits;

    mutable std::mutex m_lock;
    std::shared_ptr<const NoteShelf> m_shelf;
    std::map<std::string, DoorScope> m_scopes;
    std::map<std::string, std::int64_t> m_uses;
    Hands m_hands;
    Acts m_acts;
    std::shared_ptr<const ReplacedMarks> m_marks;
};

}  // namespace velmor
