#pragma once
// The helper's durable record of every piece of background work: `journal.jsonl` in the work
// folder, one line per change holding the piece's whole new state, a sequence number and a
// SHA-256 digest. Opening replays the file into a table that then answers every read; anything
// that does not replay cleanly, or a failed write, leaves the journal damaged: it refuses reads and
// changes until the file is set aside, so no work starts from a record that may be wrong.
//
// Opening also compacts a sound journal that holds superseded lines (the last line of each piece,
// renumbered from 1, written beside it and renamed in), so a long-lived record is not replayed
// whole at every start. The digest detects damage and accidental edits, not tampering.
//
// Threads: one lock, held by every operation for its whole run; a change's body runs under it
// and must not call back into the journal.

#include <sys/types.h>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shared/core/Status.h"
#include "shared/files/PrivateFiles.h"
#include "shared/work/WorkItem.h"

namespace velmor {

class WorkJournal {
public:
    // A refusal: corrupt while damaged, notFound or invalid for a piece that does not fit the
    // change, io for a failed write, and the body's own error as it gave it.
    template <typename T>
    using Outcome = Result<T>;
    using States = std::set<WorkItem::State>;
    using Body = std::function<Result<WorkItem>(const std::optional<WorkItem>& current)>;

    // Seams for the file calls, so tests can make writes short or failing.
    using FileCalls = velmor::FileCalls;

    struct Table {
        std::vector<WorkItem> rows;  // sorted by id
        bool damaged = false;
    };

    // Makes the folder private, then replays its journal. A damaged file opens, damaged.
    static Result<std::unique_ptr<WorkJournal>> open(const std::string& folder, FileCalls calls = {});

    // Applies the body to the piece and appends its new state. `from` absent: the piece must be
    // new; given: it must exist in one of those states.
    Outcome<void> change(const std::string& id, const std::optional<States>& from, const Body& body);
    Outcome<void> create(const WorkItem& item);
    Outcome<std::vector<WorkItem>> all() const;
    Outcome<std::optional<WorkItem>> get(const std::string& id) const;
    // Renames a damaged journal to "journal-damaged-<local time>-<pid>-<random>.jsonl" and starts
    // afresh; answers the set-aside path.
    Outcome<std::string> setAside(std::int64_t unixSeconds);

    // Never fails, also while damaged.
    Table table() const;

    const std::string& file() const { return m_file; }
    std::int64_t sequence() const;

    // SHA-256 of the sequence number in decimal, a zero byte and the item's canonical JSON.
    static std::string digest(std::int64_t seq, const WorkItem& item);

private:
    WorkJournal(std::string folder, FileCalls calls);
    Status replay();
    void compact();
    Outcome<void> append(const WorkItem& item);

    std::string m_folder;
    std::string m_file;
    FileCalls m_calls;
    mutable std::mutex m_lock;
    std::map<std::string, WorkItem> m_rows;
    std::int64_t m_sequence = 0;
    std::size_t m_lines = 0;
    bool m_damaged = false;
};

}  // namespace velmor
