/*
 * Keeps an approximate nearest-neighbour index of signed-byte vectors in the usearch library,
 * compared by cosine, with 64-bit keys. One handle, m_h, is shared by the methods: make creates it
 * and has to succeed before a file is loaded or viewed, or vectors are added or searched. Files
 * pass check before usearch reads or maps their contents, and save puts a new file in place by
 * renaming a finished one. Errors come back as a Status, except in the plain queries, which answer
 * 0 or false.
 */
#include "embed/ANN.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <usearch.h>

#include <usearch/index_dense.hpp>

#include <algorithm>
#include <cstring>

#include "embed/Constants.h"
#include "embed/GraphCache.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

namespace velmor::embed {
namespace {

bool preadAll(int fd, void* buf, size_t n, uint64_t at) {
    // A short read counts as failure, so a file that ends inside a header is refused. The explicit
    // offset leaves the descriptor's position alone.
    return ::pread(fd, buf, n, off_t(at)) == ssize_t(n);
}

// The length the file's own headers promise: the vector matrix, the 64-byte dense header, the
// graph header, the level of every node and every node's links. A file cut short would otherwise
// be mapped and fault on the first read past its end.
bool lengthHolds(int fd, uint64_t fileSize) {
    constexpr uint64_t kDenseHead = 64, kGraphHead = 40, kNodeHead = 8 + 2, kSlot = 4, kCount = 4;
    uint32_t matrix[2];
    if (fileSize < sizeof matrix || !preadAll(fd, matrix, sizeof matrix, 0)) return false;
    uint64_t at = sizeof matrix + uint64_t(matrix[0]) * matrix[1];
    // Also keeps the later fileSize - at from wrapping below zero.
    if (at + kDenseHead + kGraphHead > fileSize) return false;
    at += kDenseHead;
    uint64_t head[5];  // size, connectivity, connectivity_base, max_level, entry_slot
    if (!preadAll(fd, head, sizeof head, at)) return false;
    at += kGraphHead;
    const uint64_t nodes = head[0];
    if (nodes == 0) return true;
    if (nodes != matrix[0] || head[1] > 4096 || head[2] > 8192) return false;
    // Each level takes two bytes, so a larger count cannot fit in what is left. Tested before the
    // vector is sized, it keeps a damaged count from asking for huge memory.
    if (nodes > (fileSize - at) / 2) return false;
    std::vector<int16_t> levels(nodes);
    if (!preadAll(fd, levels.data(), nodes * 2, at)) return false;
    at += nodes * 2;
    // With head[2] = 32 and head[1] = 16, base is 10 + 4 + 128 = 142 bytes and upper is 4 + 64 =
    // 68, so a node at level 2 takes 142 + 2 * 68 = 278.
    const uint64_t base = kNodeHead + kCount + kSlot * head[2], upper = kCount + kSlot * head[1];
    for (int16_t level : levels) {
        if (level < 0) return false;
        at += base + upper * uint64_t(level);
        if (at > fileSize) return false;
    }
    return true;
}

// The library's own errors: nothing the tool can tell apart.
Status failed(usearch_error_t e) {
    // A null error means success, so callers can end with failed(e) either way.
    if (!e) return Status::ok();
    return Status::io(e);
}

}  // namespace

// Quotes and backslashes in the message are escaped: no "x" becomes usearch("no \"x\"").
std::string printed(const Status& error) {
    std::string out = "usearch(\"";
    for (char c : error.message()) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\")";
}

ANN::~ANN() {
    if (m_h) {
        usearch_error_t e = nullptr;
        usearch_free(m_h, &e);
    }
}

Status ANN::make() {
    usearch_init_options_t o{};
    o.metric_kind = usearch_metric_cos_k;
    o.metric = nullptr;
    o.quantization = usearch_scalar_i8_k;
    o.dimensions = DIM;
    o.connectivity = ANN_LINKS;
    o.expansion_add = ANN_EF_ADD;
    o.expansion_search = ANN_EF_SEARCH;
    o.multi = false;
    usearch_error_t e = nullptr;
    m_h = usearch_init(&o, &e);
    if (e) return failed(e);
    if (!m_h) return Status::io("the index could not be made");
    return Status::ok();
}

Status ANN::check(const std::string& path) {
    if (!plainFile(path)) return Status::denied("not a plain file: " + path);
    usearch_init_options_t o{};
    usearch_error_t e = nullptr;
    usearch_metadata(path.c_str(), &o, &e);
    if (e) return failed(e);
    // The link count is not compared, so a file built with another one passes.
    if (o.dimensions != size_t(DIM) || o.metric_kind != usearch_metric_cos_k ||
        o.quantization != usearch_scalar_i8_k || o.multi)
        return Status::invalid("another shape of index: " + path);
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !lengthHolds(fd.get(), uint64_t(st.st_size)))
        return Status::corrupt("a cut or damaged index file: " + path);
    return Status::ok();
}

Status ANN::load(const std::string& path) {
    if (Status err = check(path); !err) return err;
    usearch_error_t e = nullptr;
    usearch_load(m_h, path.c_str(), &e);
    return failed(e);
}

// Unlike load, which copies the index into memory, this maps the file, which must stay unchanged
// while the index is in use. A save over the same path replaces the name and leaves the mapped
// file intact.
Status ANN::view(const std::string& path) {
    if (Status err = check(path); !err) return err;
    usearch_error_t e = nullptr;
    usearch_view(m_h, path.c_str(), &e);
    return failed(e);
}

Status ANN::save(const std::string& path) {
    // Made in the target's own folder, because rename cannot cross file systems.
    std::string tmp = path + ".XXXXXX";
    UniqueFd fd(::mkostemp(tmp.data(), O_CLOEXEC));
    if (!fd) return Status::io("cannot make a file beside " + path);
    auto give = [&tmp](Status err) {
        ::unlink(tmp.c_str());
        return err;
    };
    // The library's own save writes a few kilobytes at a time, which leaves the file's cached pages
    // small: every later search then maps and unmaps them one by one, the largest part of the cost
    // of a search process after the walk. Written in large pieces, the same bytes are cached in
    // large pages.
    constexpr size_t kPiece = 4u << 20;
    std::string piece;
    piece.reserve(kPiece);
    Status wrote = Status::ok();
    auto flush = [&] {
        // The first failure is kept, and later calls write nothing more.
        if (wrote.isOk() && !piece.empty()) wrote = writeAll(fd.get(), piece);
        piece.clear();
        return wrote.isOk();
    };
    auto out = [&](const void* bytes, size_t n) {
        const auto* at = static_cast<const char*>(bytes);
        while (n > 0) {
            // With 100 bytes of room left, a 300-byte chunk gives 100, is flushed, then leaves 200
            // in the next piece.
            const size_t take = std::min(n, kPiece - piece.size());
            piece.append(at, take);
            at += take, n -= take;
            if (piece.size() == kPiece && !flush()) return false;
        }
        return true;
    };
    auto saved = static_cast<const unum::usearch::index_dense_t*>(m_h)->save_to_stream(out);
    if (!saved) {
        // The message must be released, since the library's error object raises when destroyed
        // still holding one.
        const std::string why = saved.error.release();
        return give(wrote.isOk() ? Status::io(why)
                                 : Status::io("cannot write " + tmp + ": " + wrote.message()));
    }
    // Writes the last, partly filled piece.
    if (!flush()) return give(Status::io("cannot write " + tmp + ": " + wrote.message()));
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    if (::fsync(fd.get()) != 0) return give(Status::io("cannot write " + tmp + " to the disk"));
    fd.reset();
    if (::rename(tmp.c_str(), path.c_str()) != 0)
        return give(Status::io("cannot move " + tmp + " into place"));
    // The new name must survive a crash before the store records it.
    auto slash = path.rfind('/');
    // "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    UniqueFd dfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The temporary name is gone by now, so a failure removes path itself.
    if (!dfd || ::fsync(dfd.get()) != 0) {
        ::unlink(path.c_str());
        return Status::io("cannot write " + path + " to the disk");
    }
    return Status::ok();
}

size_t ANN::size() const {
    usearch_error_t e = nullptr;
    size_t n = usearch_size(m_h, &e);
    return e ? 0 : n;
}

size_t ANN::links() const {
    usearch_error_t e = nullptr;
    size_t n = usearch_connectivity(m_h, &e);
    return e ? 0 : n;
}

// Has to come before add, which needs reserved room; threads bounds how many may add at once.
Status ANN::reserve(size_t capacity, size_t threads) {
    usearch_error_t e = nullptr;
    usearch_reserve(m_h, capacity, &e);
    if (e) return failed(e);
    usearch_change_threads_add(m_h, threads, &e);
    return failed(e);
}

bool ANN::contains(uint64_t key) const {
    usearch_error_t e = nullptr;
    bool yes = usearch_contains(m_h, key, &e);
    return e ? false : yes;
}

Status ANN::remove(uint64_t key) {
    usearch_error_t e = nullptr;
    // The count of removed entries is dropped, so ok means only that the library reported no
    // error.
    usearch_remove(m_h, key, &e);
    return failed(e);
}

Status ANN::add(uint64_t key, const int8_t* codes) {
    usearch_error_t e = nullptr;
    usearch_add(m_h, key, codes, usearch_scalar_i8_k, &e);
    return failed(e);
}

std::optional<std::vector<uint64_t>> ANN::search(const int8_t* codes, size_t k, size_t breadth,
                                                 Status* error) const {
    usearch_error_t e = nullptr;
    // The breadth is never below k: breadth 64 with k 100 searches with 100. It is set on the
    // shared index, despite the const, and stays until the next search sets it.
    usearch_change_expansion_search(m_h, std::max(breadth, k), &e);
    if (e) {
        if (error) *error = failed(e);
        return std::nullopt;
    }
    std::vector<uint64_t> keys(k);
    std::vector<float> distances(k);
    size_t found = usearch_search(m_h, codes, usearch_scalar_i8_k, k, keys.data(), distances.data(), &e);
    if (e) {
        if (error) *error = failed(e);
        return std::nullopt;
    }
    // With k = 10 and 3 found, the other 7 slots would otherwise read as key 0.
    keys.resize(std::min(found, k));
    return keys;
}

}  // namespace velmor::embed
