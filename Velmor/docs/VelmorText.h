#pragma once
// Attributed text as the inline reader makes it: the characters (UTF-8) and the runs that cover
// them end to end, each with its inline intents and an optional link. Nothing here is markup:
// every view draws `chars` as text and styles it from the runs.
//
// The texts of one parse keep their characters and runs in the parse's shared store (see
// VelmorTextStore): a text is two offsets into it, so a parsed document holds no string or list
// per text. A run is read out as a VelmorRun value.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "Velmor/docs/VelmorChars.h"
#include "Velmor/docs/VelmorTextStore.h"

namespace velmor {

enum VelmorIntent : std::uint8_t {
    kEmphasized = 1,
    kStrong = 2,
    kCode = 4,
    kStrikethrough = 8,
};

// A run's link target; empty when the run is no link.
class VelmorRunLink {
public:
    VelmorRunLink() = default;
    VelmorRunLink(std::string target) : m_target(std::move(target)) {}  // NOLINT: as a string would
    VelmorRunLink(const char* target) : m_target(target) {}             // NOLINT

    bool empty() const { return m_target.empty(); }
    const std::string& str() const { return m_target; }
    operator const std::string&() const { return m_target; }  // NOLINT

    friend bool operator==(const VelmorRunLink& a, const VelmorRunLink& b) {
        return a.m_target == b.m_target;
    }
    friend bool operator==(const VelmorRunLink& a, const std::string& b) { return a.m_target == b; }

private:
    std::string m_target;
};

struct VelmorRun {
    std::uint32_t start = 0;  // byte offsets into VelmorText::chars
    std::uint32_t end = 0;
    std::uint8_t intents = 0;
    VelmorRunLink link;  // empty when the run is no link

    bool has(VelmorIntent intent) const { return (intents & intent) != 0; }
    friend bool operator==(const VelmorRun&, const VelmorRun&) = default;
};

// A forward iterator over a list that reads its items by index and hands them out by value (the
// runs of a text, the rows of a table): it keeps only the list and a position.
template <class Items, class Value>
class VelmorIndexIterator {
public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Value;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Value;

    VelmorIndexIterator() = default;
    VelmorIndexIterator(const Items* items, std::size_t i) : m_items(items), m_i(i) {}
    Value operator*() const { return (*m_items)[m_i]; }
    VelmorIndexIterator& operator++() {
        ++m_i;
        return *this;
    }
    VelmorIndexIterator operator++(int) {
        VelmorIndexIterator was = *this;
        ++m_i;
        return was;
    }
    friend bool operator==(const VelmorIndexIterator& a, const VelmorIndexIterator& b) {
        return a.m_i == b.m_i;
    }

private:
    const Items* m_items = nullptr;
    std::size_t m_i = 0;
};

// The runs of one text: records in the store, or one plain run over the whole text when that is
// all there is (most table cells, items and headings), which takes no record at all.
class VelmorRuns {
public:
    static constexpr std::uint32_t kWhole = 0xFFFFFFFF;

    using Iterator = VelmorIndexIterator<VelmorRuns, VelmorRun>;

    VelmorRuns() = default;
    // `count` records from `first` in the store.
    VelmorRuns(VelmorTextStore* store, std::uint32_t first, std::uint32_t count)
        : m_store(count ? store : nullptr), m_first(count ? first : 0), m_count(count) {}
    // One plain run over `size` characters.
    static VelmorRuns whole(std::uint32_t size) {
        VelmorRuns r;
        if (size) {
            r.m_first = kWhole;
            r.m_count = size;
        }
        return r;
    }

    std::size_t size() const { return m_first == kWhole ? 1 : m_count; }
    bool empty() const { return size() == 0; }
    VelmorRun operator[](std::size_t i) const {
        if (m_first == kWhole) return VelmorRun{0, m_count, 0, {}};
        const auto at = static_cast<std::uint32_t>(m_first + i);
        const VelmorTextStore::Run& r = m_store->runs[at];
        return VelmorRun{i ? m_store->runs[at - 1].end : 0, r.end, r.intents,
                         r.linked ? VelmorRunLink(std::string(m_store->link(at))) : VelmorRunLink()};
    }
    VelmorRun front() const { return (*this)[0]; }
    VelmorRun back() const { return (*this)[size() - 1]; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, size()); }

    friend bool operator==(const VelmorRuns& a, const VelmorRuns& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!(a[i] == b[i])) return false;
        }
        return true;
    }

private:
    VelmorStoreRef m_store;
    std::uint32_t m_first = 0;
    std::uint32_t m_count = 0;  // the characters' size for one whole plain run
};

struct VelmorText {
    VelmorChars chars;
    VelmorRuns runs;

    static VelmorText plain(std::string chars);
    // The same characters, shared, as one plain run.
    static VelmorText plain(const VelmorChars& chars);
    // The characters of one run.
    std::string_view of(const VelmorRun& run) const {
        return chars.view().substr(run.start, run.end - run.start);
    }
    bool anyRun(VelmorIntent intent) const;

    friend bool operator==(const VelmorText&, const VelmorText&) = default;
};

}  // namespace velmor
