/*
 * Stores a table as one flat array, where the cell in row r and column c sits at r * width + c.
 * The table owns the array, while the rows it hands out are small views made on demand and
 * returned by value. A row is therefore usable only while the array it points into lives, and an
 * iterator also needs the table object itself to stay in place.
 */
#pragma once
// A table's rows: every cell in one allocation, row after row, each row as wide as the header.
// A row reads as a list of its cells.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Velmor/docs/VelmorText.h"

namespace velmor {

class VelmorRows {
public:
    class Row {
    public:
        Row(const VelmorText* cells, std::size_t size) : m_cells(cells), m_size(size) {}
        std::size_t size() const { return m_size; }
        bool empty() const { return m_size == 0; }
        // Unchecked, unlike at().
        const VelmorText& operator[](std::size_t i) const { return m_cells[i]; }
        const VelmorText& at(std::size_t i) const {
            if (i >= m_size) throw std::out_of_range("VelmorRows::Row::at");
            return m_cells[i];
        }
        const VelmorText* begin() const { return m_cells; }
        const VelmorText* end() const { return m_cells + m_size; }

    private:
        const VelmorText* m_cells;
        std::size_t m_size;
    };

    using Iterator = VelmorIndexIterator<VelmorRows, Row>;

    // A width of 0 gives no rows and avoids dividing by zero. Cells that don't fill a last row are
    // left out: 7 cells at width 3 make 2 rows.
    VelmorRows() = default;
    // `cells` holds the rows one after another, `width` cells each.
    VelmorRows(std::vector<VelmorText>&& cells, std::uint32_t width)
        : m_width(width), m_count(width ? static_cast<std::uint32_t>(cells.size() / width) : 0) {
        // Widened before multiplying, so the product can't wrap at 32 bits.
        const std::size_t n = static_cast<std::size_t>(m_width) * m_count;
        if (n) {
            m_cells = std::make_unique<VelmorText[]>(n);
            for (std::size_t i = 0; i < n; ++i) m_cells[i] = std::move(cells[i]);
        }
    }
    VelmorRows(const VelmorRows& other) : m_width(other.m_width), m_count(other.m_count) {
        const std::size_t n = static_cast<std::size_t>(m_width) * m_count;
        if (n) {
            m_cells = std::make_unique<VelmorText[]>(n);
            for (std::size_t i = 0; i < n; ++i) m_cells[i] = other.m_cells[i];
        }
    }
    VelmorRows(VelmorRows&&) noexcept = default;
    // The argument is already a copy or a moved value, so swapping can't fail and self-assignment
    // works; the old cells go with `other`.
    VelmorRows& operator=(VelmorRows other) noexcept {
        std::swap(m_cells, other.m_cells);
        std::swap(m_width, other.m_width);
        std::swap(m_count, other.m_count);
        return *this;
    }

    std::size_t size() const { return m_count; }
    bool empty() const { return m_count == 0; }
    Row operator[](std::size_t i) const { return Row(m_cells.get() + i * m_width, m_width); }
    Row at(std::size_t i) const {
        if (i >= m_count) throw std::out_of_range("VelmorRows::at");
        return (*this)[i];
    }
    // front() and back() need at least one row; with none, back() would wrap to a huge index.
    Row front() const { return (*this)[0]; }
    Row back() const { return (*this)[m_count - 1]; }
    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, m_count); }

    friend bool operator==(const VelmorRows& a, const VelmorRows& b) {
        // Width counts even without rows: two empty tables of different widths are unequal.
        if (a.m_width != b.m_width || a.m_count != b.m_count) return false;
        const std::size_t n = static_cast<std::size_t>(a.m_width) * a.m_count;
        for (std::size_t i = 0; i < n; ++i) {
            if (!(a.m_cells[i] == b.m_cells[i])) return false;
        }
        return true;
    }

private:
    std::unique_ptr<VelmorText[]> m_cells;
    std::uint32_t m_width = 0;
    std::uint32_t m_count = 0;
};

}  // namespace velmor
