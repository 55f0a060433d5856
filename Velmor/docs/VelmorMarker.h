#pragma once
// A list item's marker: "•" for bullets, the number and "." for numbered items. Up to 11 bytes sit
// inline, which is every bullet and every number in ASCII digits; a longer one (digits of another
// script) is kept on the heap. Twelve bytes with no alignment of its own, so the item's depth packs
// beside it. Reads like a string view; compares and joins with strings.

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>

namespace velmor {

class VelmorMarker {
public:
    VelmorMarker() = default;
    explicit VelmorMarker(std::string_view s) {
        if (s.size() <= kInline) {
            std::memcpy(m_bytes, s.data(), s.size());
            m_size = static_cast<std::uint8_t>(s.size());
        } else {
            auto* held = new std::string(s);
            std::memcpy(m_bytes, &held, sizeof held);
            m_size = kHeld;
        }
    }
    VelmorMarker(const VelmorMarker& other) : VelmorMarker(other.view()) {}
    VelmorMarker(VelmorMarker&& other) noexcept {
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        m_size = other.m_size;
        other.m_size = 0;
    }
    VelmorMarker& operator=(VelmorMarker other) noexcept {
        char bytes[sizeof m_bytes];
        std::memcpy(bytes, m_bytes, sizeof m_bytes);
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        std::memcpy(other.m_bytes, bytes, sizeof m_bytes);
        std::swap(m_size, other.m_size);
        return *this;
    }
    ~VelmorMarker() {
        if (m_size == kHeld) delete held();
    }

    std::size_t size() const { return m_size == kHeld ? held()->size() : m_size; }
    bool empty() const { return size() == 0; }
    const char* data() const { return m_size == kHeld ? held()->data() : m_bytes; }
    std::string_view view() const { return std::string_view(data(), size()); }
    operator std::string_view() const { return view(); }  // NOLINT: reads as a view wherever one is taken
    std::string str() const { return std::string(view()); }

    friend bool operator==(const VelmorMarker& a, const VelmorMarker& b) { return a.view() == b.view(); }
    friend bool operator==(const VelmorMarker& a, std::string_view b) { return a.view() == b; }
    friend std::string operator+(std::string a, const VelmorMarker& b) { return a.append(b.view()); }
    friend std::string operator+(const char* a, const VelmorMarker& b) {
        return std::string(a).append(b.view());
    }
    friend std::string operator+(const VelmorMarker& a, std::string_view b) { return a.str().append(b); }
    friend std::string operator+(const VelmorMarker& a, const char* b) { return a.str().append(b); }
    friend std::ostream& operator<<(std::ostream& out, const VelmorMarker& m) { return out << m.view(); }

private:
    static constexpr std::size_t kInline = 11;
    static constexpr std::uint8_t kHeld = 0xFF;

    std::string* held() const {
        std::string* p = nullptr;
        std::memcpy(&p, m_bytes, sizeof p);
        return p;
    }

    char m_bytes[kInline] = {};
    std::uint8_t m_size = 0;
};

}  // namespace velmor
