#pragma once
// The characters and run records of every text of one parse, in one buffer each, shared by the
// texts that point into it and freed with the last of them. Filled only while parsing and read-only
// after, so the texts of a finished document may be read and copied on any thread.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class VelmorTextStore {
public:
    // One run, 8 bytes. Runs cover their text end to end, so a run starts where the one before it
    // in the same text ends (the first at 0) and only its end is kept.
    struct Run {
        std::uint32_t end = 0;  // byte offset into its text's characters
        std::uint8_t intents = 0;
        bool linked = false;  // its target is in `links`, under the run's index
    };
    // A run's link target, in `linkChars`. Kept in run order.
    struct Link {
        std::uint32_t run = 0;
        std::uint32_t at = 0;
        std::uint32_t size = 0;
    };

    std::string chars;
    std::vector<Run> runs;
    std::string linkChars;
    std::vector<Link> links;

    // The target of the run at `run`, which is linked.
    std::string_view link(std::uint32_t run) const {
        const auto it = std::lower_bound(links.begin(), links.end(), run,
                                         [](const Link& l, std::uint32_t r) { return l.run < r; });
        return std::string_view(linkChars).substr(it->at, it->size);
    }
    void addLink(std::string_view target) {
        links.push_back(Link{static_cast<std::uint32_t>(runs.size() - 1),
                             static_cast<std::uint32_t>(linkChars.size()),
                             static_cast<std::uint32_t>(target.size())});
        linkChars += target;
        runs.back().linked = true;
    }
    // Gives back the room the buffers grew into while reading.
    void fit() {
        chars.shrink_to_fit();
        runs.shrink_to_fit();
        linkChars.shrink_to_fit();
        links.shrink_to_fit();
    }

    void retain() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void release() noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
    }

private:
    std::atomic<std::uint32_t> m_refs{0};
};

// A counted hold on a store; empty for texts without characters.
class VelmorStoreRef {
public:
    VelmorStoreRef() = default;
    explicit VelmorStoreRef(VelmorTextStore* store) : m_store(store) {
        if (m_store) m_store->retain();
    }
    VelmorStoreRef(const VelmorStoreRef& other) : VelmorStoreRef(other.m_store) {}
    VelmorStoreRef(VelmorStoreRef&& other) noexcept : m_store(other.m_store) { other.m_store = nullptr; }
    VelmorStoreRef& operator=(VelmorStoreRef other) noexcept {
        std::swap(m_store, other.m_store);
        return *this;
    }
    ~VelmorStoreRef() {
        if (m_store) m_store->release();
    }

    VelmorTextStore* get() const { return m_store; }
    VelmorTextStore* operator->() const { return m_store; }
    explicit operator bool() const { return m_store != nullptr; }

private:
    VelmorTextStore* m_store = nullptr;
};

}  // namespace velmor
