/*
 * Maps a saved usearch file and walks its graph in place. The file is read as a matrix of codes
 * with an 8-byte head, then the library's dense head, then the graph; open() checks each part
 * before it uses the next. State owns the mapping, into which both the graph and the vector
 * pointer reach, and search() ranks nodes by computing distances straight from the mapped rows.
 */
#include "embed/GraphView.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <usearch/index.hpp>
#include <usearch/index_dense.hpp>
#include <usearch/index_plugins.hpp>

#include "embed/Constants.h"
#include "shared/files/UniqueFd.h"

namespace velmor::embed {
namespace us = unum::usearch;

namespace {

// The graph part of the library's dense index, as the library itself instantiates it.
using Graph = us::index_gt<us::distance_punned_t, uint64_t, uint32_t,
                           us::aligned_allocator_gt<us::byte_t, 64>, us::memory_mapping_allocator_gt<64>>;
using Member = Graph::member_cref_t;
using MemberIt = Graph::member_citerator_t;

constexpr uint64_t kRemoved = std::numeric_limits<uint64_t>::max();  // the key a removed node keeps

size_t slotOf(const Member& m) {
    return m.slot;
}
size_t slotOf(const MemberIt& m) {
    return get_slot(m);  // the iterator's own, found through its type
}

// Cosine over the 8-bit codes of the file's vector matrix, by the library's own kernel, so the
// walk ranks exactly as the library's search does.
struct Distance {
    const us::metric_punned_t* metric;
    const us::byte_t* vectors;
    // A code takes one byte, so the row of slot 3 starts 3 * DIM bytes into the matrix.
    const us::byte_t* row(size_t slot) const { return vectors + slot * size_t(DIM); }
    us::distance_punned_t operator()(const us::byte_t* q, const Member& m) const {
        return (*metric)(q, row(slotOf(m)));
    }
    us::distance_punned_t operator()(const us::byte_t* q, const MemberIt& m) const {
        return (*metric)(q, row(slotOf(m)));
    }
    us::distance_punned_t operator()(const Member& a, const Member& b) const {
        return (*metric)(row(slotOf(a)), row(slotOf(b)));
    }
    us::distance_punned_t operator()(const MemberIt& a, const MemberIt& b) const {
        return (*metric)(row(slotOf(a)), row(slotOf(b)));
    }
};

}  // namespace

// Everything that depends on one mapped file. It can be dropped half filled, which open() does on
// each failure after the state is made.
struct GraphView::State {
    void* map = MAP_FAILED;
    size_t bytes = 0;
    const us::byte_t* vectors = nullptr;
    us::metric_punned_t metric;
    Graph graph;
    size_t present = 0;  // nodes not removed
    ~State() {
        // The graph points into the mapping, so it must let go before munmap. Left to the member
        // destructors, it would be torn down after the memory had gone.
        graph.reset();
        if (map != MAP_FAILED) ::munmap(map, bytes);
    }
};

GraphView::GraphView() = default;
// Defined here because the unique_ptr can only delete State where the type is complete.
GraphView::~GraphView() = default;

// The old state is dropped first and the new one put in place only after the last check, so after
// a failure the view is empty: size() is 0 and search() answers nothing.
Status GraphView::open(const std::string& path) {
    m_state.reset();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return Status::io("cannot open the index " + path);
    auto s = std::make_unique<State>();
    s->bytes = size_t(st.st_size);
    constexpr size_t kMatrixHead = 8;
    const auto damaged = [&path] { return Status::corrupt("a cut or damaged index file: " + path); };
    if (s->bytes < kMatrixHead) return damaged();
    // The mapping outlives the descriptor, which closes when this method returns.
    s->map = ::mmap(nullptr, s->bytes, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (s->map == MAP_FAILED) return Status::io("cannot map the index " + path);
    auto* data = static_cast<us::byte_t*>(s->map);

    uint32_t matrix[2];
    std::memcpy(matrix, data, sizeof matrix);
    const uint64_t rows = matrix[0], cols = matrix[1];
    // The product is taken in 64 bits, where two 32-bit numbers cannot overflow it. With 1000 rows
    // the dense head starts at 8 + 1000 * DIM.
    uint64_t at = kMatrixHead + rows * cols;
    if (cols != uint64_t(DIM) || at + sizeof(us::index_dense_head_buffer_t) > s->bytes) return damaged();
    s->vectors = data + kMatrixHead;

    us::index_dense_head_buffer_t buffer;
    std::memcpy(buffer, data + at, sizeof buffer);
    us::index_dense_head_t head{buffer};
    if (std::memcmp(buffer, us::default_magic(), std::strlen(us::default_magic())) != 0) return damaged();
    // This adjusts the head of files from before 2.10 and has to come before the kinds are
    // compared.
    us::fix_pre_2_10_metadata(head);
    // The walk relies on cosine over 8-bit codes, 64-bit keys, 32-bit slots and one vector per
    // key. A sound file of another kind is answered as invalid, not as corrupt.
    if (head.version_major != USEARCH_VERSION_MAJOR || head.kind_key != us::scalar_kind_t::u64_k ||
        head.kind_compressed_slot != us::scalar_kind_t::u32_k ||
        head.kind_metric != us::metric_kind_t::cos_k || head.kind_scalar != us::scalar_kind_t::i8_k ||
        head.dimensions != uint64_t(DIM) || head.multi)
        return Status::invalid("another shape of index: " + path);
    at += sizeof buffer;

    s->metric = us::metric_punned_t::builtin(DIM, us::metric_kind_t::cos_k, us::scalar_kind_t::i8_k);
    if (s->metric.missing()) return Status::io("no distance kernel for the index");
    auto viewed = s->graph.view(us::memory_mapped_file_t(data, s->bytes), size_t(at));
    // The library's error throws when it is dropped unread.
    if (!viewed)
        return Status::corrupt("a cut or damaged index file: " + path + ": " + viewed.error.release());
    // Nodes and matrix rows must match in number, as a node's slot picks its row. Present and
    // removed nodes must add up to the same: 1000 rows may be 950 and 50.
    if (s->graph.size() != rows || head.count_present + head.count_deleted != rows) return damaged();
    s->present = head.count_present;
    m_state = std::move(s);
    return Status::ok();
}

size_t GraphView::size() const {
    return m_state ? m_state->present : 0;
}

size_t GraphView::links() const {
    return m_state ? m_state->graph.config().connectivity : 0;
}

std::optional<std::vector<uint64_t>> GraphView::search(const int8_t* codes, size_t k, size_t breadth) const {
    if (!m_state) return std::nullopt;
    us::index_search_config_t config;
    // Searches use the graph's working space for thread 0, so two searches on one view must not
    // run at the same time.
    config.thread = 0;
    // The breadth must not be below k, or the walk could not hold k results: k 50 with breadth 32
    // searches with 50.
    config.expansion = std::max(breadth, k);
    const Distance distance{&m_state->metric, m_state->vectors};
    // Removed nodes are kept out of the results, but the walk may still pass through them to reach
    // others.
    auto present = [](const Member& m) noexcept { return uint64_t(m.key) != kRemoved; };
    auto found =
        m_state->graph.search(reinterpret_cast<const us::byte_t*>(codes), k, distance, config, present);
    // A failed search gives nullopt, which a caller can tell from a search that found no keys.
    if (!found) {
        found.error.release();
        return std::nullopt;
    }
    std::vector<uint64_t> keys;
    keys.reserve(found.count);
    for (size_t i = 0; i < found.count; ++i) keys.push_back(uint64_t(found[i].member.key));
    return keys;
}

}  // namespace velmor::embed
