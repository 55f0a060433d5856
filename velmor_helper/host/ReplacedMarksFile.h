#pragma once
// The replaced marks kept in replaced.jsonl of the chat folder: one appended JSON line per mark,
// a mark with an empty newer note withdrawing the older note's mark. The file only grows, so
// all() reads its last 8 MiB and the last 10,000 lines there; newer marks always count. One lock
// orders appends and reads within the process; any thread.

#include <memory>
#include <mutex>
#include <string>

#include "shared/core/Status.h"
#include "velmor_helper/services/ReplacedMarks.h"

namespace velmor {

class ReplacedMarksFile final : public ReplacedMarks {
public:
    static constexpr std::size_t kReadLimit = 8 * 1024 * 1024;
    static constexpr std::size_t kLineLimit = 10000;

    struct Failure {
        enum class Kind { CannotWrite, NotPrivate };
        Kind kind = Kind::CannotWrite;
        int error = 0;  // the system error number of CannotWrite
        bool operator==(const Failure&) const = default;
    };

    // Makes the folder (its last component) private; refuses a link, another kind of file or
    // another owner's folder.
    static Result<std::unique_ptr<ReplacedMarksFile>, Failure> open(const std::string& folder);

    Result<void, Failure> add(const Mark& mark);
    std::map<std::string, Mark> all() const override;
    const std::string& file() const { return m_file; }

private:
    explicit ReplacedMarksFile(std::string file) : m_file(std::move(file)) {}

    std::string m_file;
    mutable std::mutex m_lock;
};

}  // namespace velmor
