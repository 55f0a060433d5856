#pragma once
// The replaced marks kept in replaced.jsonl of the chat folder: one appended JSON line per mark,
// a mark with an empty newer note withdrawing the older note's mark. The file only grows, so
// all() reads its last 8 MiB and the last 10,000 lines there; newer marks always count. The marks
// read are kept until the file changes (its identity, size or times), so the door's note reads do
// not parse the file again each time. One lock orders appends and reads within the process; any
// thread.

#include <sys/types.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <string>

#include "shared/core/Status.h"
#include "shared/files/PrivateFiles.h"
#include "velmor_helper/services/ReplacedMarks.h"

namespace velmor {

class ReplacedMarksFile final : public ReplacedMarks {
public:
    static constexpr std::size_t kReadLimit = 8 * 1024 * 1024;
    static constexpr std::size_t kLineLimit = 10000;

    // Makes the folder (its last component) private; refuses a link, another kind of file or
    // another owner's folder. Marks are added through `calls`.
    static Result<std::unique_ptr<ReplacedMarksFile>> open(const std::string& folder, FileCalls calls = {});

    // Ok, or why the mark could not be written: the system's reason, or denied for a file that is
    // not plain and private.
    Status add(const Mark& mark);
    std::map<std::string, Mark> all() const override;
    std::optional<Mark> find(const std::string& old) const override;
    const std::string& file() const { return m_file; }

private:
    ReplacedMarksFile(std::string file, FileCalls calls)
        : m_file(std::move(file)), m_calls(std::move(calls)) {}

    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        timespec changed{};
        bool operator==(const Stamp& o) const;
    };
    using Map = std::map<std::string, Mark>;
    // The marks in force, read again only when the file changed. Called under m_lock.
    std::shared_ptr<const Map> current() const;

    std::string m_file;
    FileCalls m_calls;
    mutable std::mutex m_lock;
    mutable Stamp m_stamp;
    mutable std::shared_ptr<const Map> m_marks;
};

}  // namespace velmor
