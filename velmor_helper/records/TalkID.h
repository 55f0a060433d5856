#pragma once
// A conversation id: 1 to 80 ASCII letters, digits, "-" and "_". It names the kept file, so an
// id that fails the check never reaches a path.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class TalkID {
public:
    static std::optional<TalkID> make(std::string_view raw);
    const std::string& rawValue() const { return m_raw; }
    bool operator==(const TalkID&) const = default;
    auto operator<=>(const TalkID&) const = default;

private:
    explicit TalkID(std::string raw) : m_raw(std::move(raw)) {}
    std::string m_raw;
};

}  // namespace velmor
