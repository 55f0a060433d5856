#pragma once
// The vocabulary's pieces as a hash table in a file of the cache folder, so that a search splits
// its question without reading the vocabulary's megabytes: made by the index run from the whole
// table, mapped read-only by the next processes, and used only while the vocabulary file is the
// very one it was made from (device, inode, size and change time). A file cut short, of another
// version or with a bad slot is not used. Any thread may look up.
//
// Layout, little-endian: a 64-byte header (kMagic, version, pieces, slots (a power of two), the
// longest piece in scalars, the unknown score, the bytes of the piece text, then the vocabulary's
// size, change time in ns, inode and device); `slots` slots of 16 bytes (FNV-1a 32 of the piece's
// UTF-8, its offset in the text or kEmpty, id, score), probed linearly; the text, each piece
// a 16-bit length and its bytes.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/core/Status.h"

namespace velmor::embed {

class PieceLookup {
public:
    struct Entry {
        int32_t id;
        float score;
    };
    struct Piece {
        std::string utf8;
        Entry entry;
    };

    // Where the lookup of the vocabulary at vocabPath lives: the cache folder, named after the
    // vocabulary's real path.
    static std::string pathFor(const std::string& vocabPath);
    // The lookup at path when it is whole and was made from vocabPath as the file is now.
    static std::unique_ptr<PieceLookup> open(const std::string& path, const std::string& vocabPath);
    // Writes the pieces (each once) as the lookup of vocabPath, through a temporary file.
    static Status write(const std::string& path, const std::string& vocabPath,
                        const std::vector<Piece>& pieces, int maxLen, float unkScore);

    ~PieceLookup();
    PieceLookup(const PieceLookup&) = delete;
    PieceLookup& operator=(const PieceLookup&) = delete;

    std::optional<Entry> find(std::string_view utf8) const;
    int maxLen() const { return m_maxLen; }
    float unkScore() const { return m_unkScore; }

private:
    PieceLookup() = default;

    void* m_map = nullptr;
    size_t m_bytes = 0;
    const unsigned char* m_slots = nullptr;
    uint32_t m_slotCount = 0;
    const unsigned char* m_text = nullptr;
    size_t m_textBytes = 0;
    int m_maxLen = 1;
    float m_unkScore = -10.0f;
};

}  // namespace velmor::embed
