#pragma once
// Text to token ids for the embedding model: NFKC, white-space folding, a word marker (U+2581)
// before every word, a unigram best split of each word over a scored vocabulary, and start and
// end markers. Immutable once loaded; any thread may encode.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor::embed {

class Tokenizer {
public:
    static constexpr int32_t kBos = 0;
    static constexpr int32_t kPad = 1;
    static constexpr int32_t kEos = 2;
    static constexpr int32_t kUnk = 3;

    // Reads "vocab.tsv" at path; an unreadable file stops the program ("cannot read " + path).
    static Tokenizer load(const std::string& path);
    // The same from the file's bytes; used by load and by tests.
    static Tokenizer fromText(std::string_view bytes);

    // NFKC, then white space (and zero-width spaces) folded to one U+0020, C0/C1 controls dropped.
    static std::u32string normalize(std::string_view utf8);

    // At most `max` ids, always ending with the end marker.
    std::vector<int32_t> encode(std::string_view utf8, int max) const;
    // The best split of one word (its scalars); adjacent unknown pieces merge into one id 3.
    std::vector<int32_t> viterbi(std::u32string_view word) const;

    int maxLen() const { return m_maxLen; }
    float unkScore() const { return m_unkScore; }
    size_t size() const { return m_pieces.size(); }

private:
    struct Piece {
        int32_t id;
        float score;
    };
    std::unordered_map<std::u32string, Piece> m_pieces;
    int m_maxLen = 1;
    float m_unkScore = -10.0f;
};

}  // namespace velmor::embed
