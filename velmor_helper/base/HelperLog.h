#pragma once
// The helper's one log: time-stamped lines appended to "helper.log" in the log folder. Made once at
// start-up and handed to every service. Each line is opened, written in one write and closed, so
// it reaches the system before say() returns and survives a kill right after. There is no
// rotation: past 1 MiB the file is emptied before the next line. Failures are silent.
//
// Thread use: say() from any thread; one lock serialises the stamp, the size check and the write.

#include <mutex>
#include <string>
#include <string_view>

namespace velmor {

class HelperLog {
public:
    static constexpr std::size_t kMaxBytes = 1048576;

    // `folder` is made (mode 0700, with its parents) when missing; a failure is ignored.
    explicit HelperLog(std::string folder);

    void say(std::string_view message);
    const std::string& path() const { return m_path; }

    // Control characters and the space (below U+0021, and U+007F) become spaces; other scalars,
    // C1 controls included, stay.
    static std::string clean(std::string_view message);

private:
    // Constant after construction.
    const std::string m_path;

    std::mutex m_lock;  // held for one whole line
};

}  // namespace velmor
