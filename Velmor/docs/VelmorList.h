/*
 * Holds a run of elements in one owned array that callers can read but not alter in place. The
 * constructors fill the array, and assignment replaces it as a whole, so pointers from begin() and
 * end() are tied to that array. An empty list built by a constructor allocates nothing.
 */
#pragma once
// A list of fixed length, allocated once at its exact size: a pointer and a count, where a vector
// would also carry its spare capacity. For the parts of a parsed document that never grow.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace velmor {

// T needs a default constructor, because the array is made first and its elements are assigned
// afterwards.
template <class T>
class VelmorList {
public:
    using value_type = T;
    using iterator = const T*;
    using const_iterator = const T*;

    VelmorList() = default;
    explicit VelmorList(std::vector<T>&& items) : m_size(static_cast<std::uint32_t>(items.size())) {
        if (m_size) {
            m_items = std::make_unique<T[]>(m_size);
            for (std::uint32_t i = 0; i < m_size; ++i) m_items[i] = std::move(items[i]);
        }
    }
    // The elements of an initializer list are const, so they are copied into a vector first and
    // moved from there.
    VelmorList(std::initializer_list<T> items) : VelmorList(std::vector<T>(items)) {}
    VelmorList(const VelmorList& other) : m_size(other.m_size) {
        if (m_size) {
            m_items = std::make_unique<T[]>(m_size);
            for (std::uint32_t i = 0; i < m_size; ++i) m_items[i] = other.m_items[i];
        }
    }
    VelmorList(VelmorList&&) noexcept = default;
    // Taking the argument by value serves copy and move alike. A copy that throws does so before
    // this list is touched, and the old array is freed with the argument.
    VelmorList& operator=(VelmorList other) noexcept {
        std::swap(m_items, other.m_items);
        std::swap(m_size, other.m_size);
        return *this;
    }

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    // Not range-checked, unlike at(). front() and back() also need a list that is not empty.
    const T& operator[](std::size_t i) const { return m_items[i]; }
    const T& at(std::size_t i) const {
        if (i >= m_size) throw std::out_of_range("VelmorList::at");
        return m_items[i];
    }
    const T& front() const { return m_items[0]; }
    const T& back() const { return m_items[m_size - 1]; }
    // Null for a list without an array, where begin() equals end() and a loop does not run.
    const T* begin() const { return m_items.get(); }
    const T* end() const { return m_items.get() + m_size; }

    friend bool operator==(const VelmorList& a, const VelmorList& b) {
        if (a.m_size != b.m_size) return false;
        for (std::uint32_t i = 0; i < a.m_size; ++i) {
            // Written with == alone, so T needs no != of its own.
            if (!(a.m_items[i] == b.m_items[i])) return false;
        }
        return true;
    }
    friend bool operator==(const VelmorList& a, const std::vector<T>& b) {
        if (a.m_size != b.size()) return false;
        for (std::uint32_t i = 0; i < a.m_size; ++i) {
            if (!(a.m_items[i] == b[i])) return false;
        }
        return true;
    }

private:
    std::unique_ptr<T[]> m_items;
    std::uint32_t m_size = 0;
};

}  // namespace velmor
