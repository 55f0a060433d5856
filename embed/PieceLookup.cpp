/*
 * Keeps a vocabulary as a hash table on disk that is searched where it is mapped, with nothing
 * parsed or copied at opening. write() lays down a 64-byte header, a table of 16-byte slots and
 * then the texts, each after its 2-byte length; open() accepts only a file whose header fits its
 * own size and the vocabulary as it is now; find() probes the slots. The three share the offsets,
 * the hash and the probing order, so a change to one of these must be made in all of them.
 */
#include "embed/PieceLookup.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cstring>

#include "embed/GraphCache.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"

namespace velmor::embed {

static_assert(std::endian::native == std::endian::little, "the lookup is mapped as it lies on disk");

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'P', 'I', 'E', 'C', 'E'};
// Must change with the layout or the hash, so that open() turns down files written the old way.
constexpr uint32_t kVersion = 1;
// A slot holds four 4-byte fields: hash, text offset, id and score.
constexpr size_t kHeader = 64, kSlot = 16;
// The offset that marks a free slot; write() keeps real offsets below it.
constexpr uint32_t kEmpty = 0xFFFFFFFFu;

// What ties a lookup to one state of its vocabulary: if any of the four differs, open() refuses
// the file.
struct Identity {
    uint64_t size, changedNs, inode, device;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The time is put into one number: 2 s and 5 ns become 2000000005.
    return Identity{uint64_t(st.st_size),
                    uint64_t(st.st_mtim.tv_sec) * 1000000000u + uint64_t(st.st_mtim.tv_nsec),
                    uint64_t(st.st_ino), uint64_t(st.st_dev)};
}

// 32-bit FNV-1a, wrapping on overflow. The values are stored in the file, so writer and reader
// must compute them alike.
uint32_t hashOf(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) h = (h ^ c) * 16777619u;
    return h;
}

// Copies rather than casts, since texts of odd length leave the later length fields unaligned.
template <typename T>
T at(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void put(std::string& out, size_t offset, T v) {
    std::memcpy(&out[offset], &v, sizeof v);
}

}  // namespace

std::string PieceLookup::pathFor(const std::string& vocabPath) {
    return cacheDir() + "/pieces-" + graphStem(vocabPath) + ".lookup";
}

PieceLookup::~PieceLookup() {
    if (m_map) ::munmap(m_map, m_bytes);
}

// Gives nullptr for every failure, be it a missing, foreign, outdated or cut file.
std::unique_ptr<PieceLookup> PieceLookup::open(const std::string& path, const std::string& vocabPath) {
    const auto vocab = identityOf(vocabPath);
    if (!vocab) return nullptr;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return nullptr;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) < kHeader) return nullptr;
    unsigned char head[kHeader];
    if (::pread(fd.get(), head, kHeader, 0) != ssize_t(kHeader) || std::memcmp(head, kMagic, 8) != 0 ||
        at<uint32_t>(head + 8) != kVersion)
        return nullptr;
    const uint32_t pieces = at<uint32_t>(head + 12), slots = at<uint32_t>(head + 16);
    const int32_t maxLen = at<int32_t>(head + 20);
    const float unk = at<float>(head + 24);
    const uint32_t textBytes = at<uint32_t>(head + 28);
    const Identity made{at<uint64_t>(head + 32), at<uint64_t>(head + 40), at<uint64_t>(head + 48),
                        at<uint64_t>(head + 56)};
    // find() masks with slots - 1, which needs a power of two, and more slots than pieces means
    // that a probe meets a free slot. The size must match exactly: 8 slots and 30 bytes of text
    // make 64 + 128 + 30 = 222.
    if (!(made == *vocab) || slots == 0 || !std::has_single_bit(slots) || pieces >= slots || maxLen < 1 ||
        uint64_t(st.st_size) != kHeader + uint64_t(slots) * kSlot + textBytes)
        return nullptr;
    void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return nullptr;
    // From here the object owns the mapping and its destructor unmaps it.
    std::unique_ptr<PieceLookup> l(new PieceLookup());
    l->m_map = map;
    l->m_bytes = size_t(st.st_size);
    l->m_slots = static_cast<const unsigned char*>(map) + kHeader;
    l->m_slotCount = slots;
    l->m_text = l->m_slots + size_t(slots) * kSlot;
    l->m_textBytes = textBytes;
    l->m_maxLen = maxLen;
    l->m_unkScore = unk;
    return l;
}

std::optional<PieceLookup::Entry> PieceLookup::find(std::string_view utf8) const {
    const uint32_t h = hashOf(utf8), mask = m_slotCount - 1;
    // Starts at the hash's low bits and goes on slot by slot, wrapping at the end: with 8 slots,
    // hash 14 tries 6, 7, 0 and so on. The count of steps bounds the walk even if a damaged table
    // has no free slot.
    for (uint32_t i = 0, s = h & mask; i < m_slotCount; ++i, s = (s + 1) & mask) {
        const unsigned char* slot = m_slots + size_t(s) * kSlot;
        const uint32_t offset = at<uint32_t>(slot + 4);
        if (offset == kEmpty) return std::nullopt;
        if (at<uint32_t>(slot) != h) continue;
        // A slot pointing outside the text is a damaged file: nothing found rather than a bad read.
        if (size_t(offset) + 2 > m_textBytes) return std::nullopt;
        const size_t len = at<uint16_t>(m_text + offset);
        if (size_t(offset) + 2 + len > m_textBytes) return std::nullopt;
        // Equal hashes do not prove equal texts, so the bytes decide; on a mismatch the probe goes
        // on.
        if (len == utf8.size() && std::memcmp(m_text + offset + 2, utf8.data(), len) == 0)
            return Entry{at<int32_t>(slot + 8), at<float>(slot + 12)};
    }
    return std::nullopt;
}

Status PieceLookup::write(const std::string& path, const std::string& vocabPath,
                          const std::vector<Piece>& pieces, int maxLen, float unkScore) {
    const auto vocab = identityOf(vocabPath);
    if (!vocab) return Status::notFound("cannot read " + vocabPath);
    // Keeps at least half the table free, so probes stay short and always end: 1000 pieces ask for
    // 2002 and get 2048 slots, and none at all still get 2.
    const uint32_t slots = std::bit_ceil(uint32_t(pieces.size()) * 2 + 2);
    std::string text;
    std::string table(size_t(slots) * kSlot, '\0');
    // Offset 0 is where the first text lies, so a zeroed slot would look taken.
    for (uint32_t s = 0; s < slots; ++s) put<uint32_t>(table, size_t(s) * kSlot + 4, kEmpty);
    for (const Piece& p : pieces) {
        // The length field has 16 bits, and an offset must stay below the mark for a free slot.
        if (p.utf8.size() > 0xFFFF || text.size() + 2 + p.utf8.size() >= kEmpty)
            return Status::tooLarge("a piece or the vocabulary is too long for the lookup");
        const uint32_t h = hashOf(p.utf8), mask = slots - 1;
        uint32_t s = h & mask;
        // Takes the first free slot on the path find() will follow. If a text comes twice, both
        // are stored and find() answers the first.
        while (at<uint32_t>(reinterpret_cast<const unsigned char*>(&table[size_t(s) * kSlot + 4])) != kEmpty)
            s = (s + 1) & mask;
        const size_t slot = size_t(s) * kSlot;
        put<uint32_t>(table, slot, h);
        // The offset is noted before the text is appended, so it points at the length field.
        put<uint32_t>(table, slot + 4, uint32_t(text.size()));
        put<int32_t>(table, slot + 8, p.entry.id);
        put<float>(table, slot + 12, p.entry.score);
        const auto len = uint16_t(p.utf8.size());
        text.append(reinterpret_cast<const char*>(&len), 2);
        text += p.utf8;
    }
    std::string out(kHeader, '\0');
    std::memcpy(out.data(), kMagic, 8);
    put<uint32_t>(out, 8, kVersion);
    put<uint32_t>(out, 12, uint32_t(pieces.size()));
    put<uint32_t>(out, 16, slots);
    put<int32_t>(out, 20, maxLen);
    put<float>(out, 24, unkScore);
    put<uint32_t>(out, 28, uint32_t(text.size()));
    put<uint64_t>(out, 32, vocab->size);
    put<uint64_t>(out, 40, vocab->changedNs);
    put<uint64_t>(out, 48, vocab->inode);
    put<uint64_t>(out, 56, vocab->device);
    out += table;
    out += text;
    AtomicWriteOptions options;
    options.sync = false;  // a lookup lost in a crash is made again by the next index run
    return writeFileAtomic(path, out, options);
}

}  // namespace velmor::embed
