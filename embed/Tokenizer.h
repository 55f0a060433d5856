#pragma once
// Text to token ids for the embedding model: NFKC, white-space folding, a word marker (U+2581)
// before every word, a unigram best split of each word over a scored vocabulary, and start and
// end markers. Any thread may encode.
//
// A search encodes one question per process, and building the whole vocabulary's table costs far
// more than the question: the first text is split with the pieces it can use alone, looked up in
// the vocabulary's lookup file when a current one is in the cache (PieceLookup.h; the vocabulary
// is then not even read), else found by one pass over the vocabulary's lines. The table is built
// once a second text comes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "embed/PieceLookup.h"
#include "shared/core/Status.h"

namespace velmor::embed {

class Tokenizer {
public:
    static constexpr int32_t kBos = 0;
    static constexpr int32_t kPad = 1;
    static constexpr int32_t kEos = 2;
    static constexpr int32_t kUnk = 3;

    // Reads "vocab.tsv" at path, or only maps its lookup at lookupPath (PieceLookup::pathFor(path)
    // in a trusted cache folder unless given) when that is current; an unreadable file stops the
    // program ("cannot read " + path), when it is read.
    static Tokenizer load(const std::string& path);
    static Tokenizer load(const std::string& path, const std::string& lookupPath);
    // Writes the lookup of the vocabulary at path unless a current one is there; a vocabulary that
    // cannot be read is left alone. Index runs call it, so that later searches find one.
    static Status keepLookup(const std::string& path);
    static Status keepLookup(const std::string& path, const std::string& lookupPath);
    // The same from the file's bytes; used by load and by tests.
    static Tokenizer fromText(std::string_view bytes);

    // NFKC, then white space (and zero-width spaces) folded to one U+0020, C0/C1 controls dropped.
    static std::u32string normalize(std::string_view utf8);

    // At most `max` ids, always ending with the end marker.
    std::vector<int32_t> encode(std::string_view utf8, int max) const;
    // The best split of one word (its scalars); adjacent unknown pieces merge into one id 3.
    std::vector<int32_t> viterbi(std::u32string_view word) const;

    int maxLen() const { return table().maxLen; }
    float unkScore() const { return table().unkScore; }
    size_t size() const { return table().pieces.size(); }

private:
    struct Piece {
        int32_t id;
        float score;
    };
    using Pieces = std::unordered_map<std::u32string, Piece>;
    struct Table {
        Pieces pieces;
        int maxLen = 1;
        float unkScore = -10.0f;
    };
    // The vocabulary's bytes, and the table made from them once it is needed.
    struct State {
        std::string path;  // the file the bytes are read from when needed; empty for fromText
        std::unique_ptr<PieceLookup> lookup;
        bool haveBytes = false;
        std::string bytes;
        std::once_flag built;
        Table table;
        std::atomic<bool> scanned{false};  // a first text was split by the one-pass scan
        std::atomic<bool> ready{false};    // the table is built
    };
    const Table& table() const;
    // The pieces among `wanted` (UTF-8, each mapped to its scalars) as the table would hold them,
    // with the lowest score; nothing when a piece is longer than the scan looks for.
    std::optional<Table> scan(const std::unordered_map<std::string, std::u32string>& wanted) const;
    // The same from the lookup; nothing when the vocabulary has a piece longer than the scan's.
    std::optional<Table> lookUp(const std::unordered_map<std::string, std::u32string>& wanted) const;
    std::vector<int32_t> encodeWith(const std::u32string& s, int max, const Table& t) const;
    std::vector<int32_t> viterbiWith(std::u32string_view word, const Table& t) const;

    std::shared_ptr<State> m_state;
};

}  // namespace velmor::embed
