#pragma once
// Characters (UTF-8) held in a parse's shared store: an offset and a size, and a counted hold on
// the store so the characters live as long as any copy. Reads like a string view; compares and
// joins with strings.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "Velmor/docs/VelmorTextStore.h"

namespace velmor {

class VelmorChars {
public:
    VelmorChars() = default;
    VelmorChars(VelmorTextStore* store, std::uint32_t at, std::uint32_t size)
        : m_store(size ? store : nullptr), m_at(size ? at : 0), m_size(size) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const char* data() const { return m_store ? m_store->chars.data() + m_at : ""; }
    std::string_view view() const { return std::string_view(data(), m_size); }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a view wherever one is taken
    std::string str() const { return std::string(view()); }
    const char* begin() const { return data(); }
    const char* end() const { return data() + m_size; }
    char back() const { return data()[m_size - 1]; }

    // Where the characters sit in their store (for texts that share them).
    VelmorTextStore* store() const { return m_store.get(); }
    std::uint32_t at() const { return m_at; }

    friend bool operator==(const VelmorChars& a, const VelmorChars& b) { return a.view() == b.view(); }
    friend bool operator==(const VelmorChars& a, std::string_view b) { return a.view() == b; }
    friend std::string operator+(std::string a, const VelmorChars& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const VelmorChars& b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(const VelmorChars& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(const VelmorChars& a, const char* b) { return a.str().append(b); }
    friend std::ostream& operator<<(std::ostream& out, const VelmorChars& c) { return out << c.view(); }

private:
    VelmorStoreRef m_store;
    std::uint32_t m_at = 0;
    std::uint32_t m_size = 0;
};

}  // namespace velmor
