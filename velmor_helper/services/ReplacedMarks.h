#pragma once
// What the door service needs of the replaced-marks store: the marks in force, keyed by the older
// note's path. The store itself (its file and appends) is built elsewhere. Any thread.

#include <map>
#include <optional>
#include <string>

namespace velmor {

class ReplacedMarks {
public:
    struct Mark {
        std::string old;
        std::string replacement;  // the newer note ("new" on the wire)
        std::string at;
        bool operator==(const Mark&) const = default;
    };

    virtual ~ReplacedMarks() = default;
    // Never fails: an unreadable store reads as no marks.
    virtual std::map<std::string, Mark> all() const = 0;
    // The mark in force for one older note. A store may answer without copying every mark.
    virtual std::optional<Mark> find(const std::string& old) const {
        auto marks = all();
        auto found = marks.find(old);
        if (found == marks.end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace velmor
