#pragma once
// Splits one output stream of a runner run into lines. One buffer per stream; the launcher reads
// both pipes on the main thread, so a buffer needs no lock. Memory stays bounded: an unterminated
// line is handed over whole once it passes 8 MiB, the standard-error tail keeps 64 KiB and the
// status lines the last 200.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class LineBuffer {
public:
    static constexpr std::size_t kMaxPendingBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kMaxErrorBytes = 65536;
    static constexpr std::size_t kMaxKeptLines = 200;
    static constexpr std::size_t kErrorTextBytes = 600;

    // Complete lines (without their line feed, invalid UTF-8 replaced); none once closed.
    std::vector<std::string> add(std::string_view bytes);
    // Appends to the standard-error tail; works after close too.
    void addError(std::string_view bytes);
    void keep(const std::vector<std::string>& lines);
    // The trimmed rest as at most one line; empties what is pending.
    std::vector<std::string> finish();
    // The tail of standard error without RESULT lines: its last 600 bytes, trimmed.
    std::string errorText() const;

    void close() { m_closed = true; }
    bool closed() const { return m_closed; }
    const std::vector<std::string>& kept() const { return m_kept; }

private:
    std::string m_pending;
    std::string m_err;
    std::vector<std::string> m_kept;
    bool m_closed = false;
};

}  // namespace velmor
