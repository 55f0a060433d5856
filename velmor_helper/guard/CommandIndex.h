#pragma once
// The words of one command with lookups that stay linear over the whole command, however many
// program words it repeats: the verb after any position, and whether some word from a position
// on equals a word or passes a test. Each table is built on first use and reused for every
// position, so matching a form at every word of `rm rm rm …` costs one pass, not one per word.
// Not safe to share between threads; make one per command.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmor {

// The skipping sets of the verb finder: options whose value is the next word.
enum class VerbSkip {
    None,
    Git,
    Kube,
    Helm,
    Gh,
    Docker,
    Aws,
    Systemctl,
    Cargo,
    Pulumi,
    PyTools,
    // Network programs, for finding the host word.
    NetSsh,
    NetNc,
    NetDig,
    NetPing,
    NetTrace,
    NetWhois,
    NetTelnet,
    NetFtp,
    NetSocat,
    Count
};

class CommandIndex {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit CommandIndex(const std::vector<std::string>& words) : m_words(words) {}

    const std::vector<std::string>& words() const { return m_words; }
    std::size_t size() const { return m_words.size(); }

    // The position of the verb among the words from `from` on, or npos.
    std::size_t verbFrom(std::size_t from, VerbSkip skip) const;
    // Some word from `from` on equals one of the candidates.
    bool hasFrom(std::size_t from, std::initializer_list<std::string_view> candidates) const;
    // Some word from `from` on passes `test` (given the word's position); `key` names the test.
    bool anyFrom(std::size_t from, std::string_view key, const std::function<bool(std::size_t)>& test) const;

private:
    const std::vector<std::string>& m_words;
    mutable std::vector<std::size_t> m_verb[static_cast<int>(VerbSkip::Count)];
    mutable std::unordered_map<std::string_view, std::size_t> m_last;
    mutable bool m_lastBuilt = false;
    mutable std::unordered_map<std::string, std::size_t> m_lastWhere;
};

// The words after one program word of a command: what a form's test reads.
class FormWords {
public:
    FormWords(const CommandIndex& index, std::size_t begin, std::string_view program = {})
        : m_index(index), m_begin(begin), m_program(program) {}

    // The program name the words follow (last path component of the program word).
    std::string_view program() const { return m_program; }

    std::size_t size() const { return m_index.size() - m_begin; }
    bool empty() const { return size() == 0; }
    // Word i of the view (0 is the word right after the program).
    const std::string& operator[](std::size_t i) const { return m_index.words()[m_begin + i]; }

    // Positions are relative to the view; npos when there is none.
    std::size_t verb(VerbSkip skip = VerbSkip::None) const {
        return relative(m_index.verbFrom(m_begin, skip));
    }
    std::size_t verbAfter(std::size_t pos, VerbSkip skip = VerbSkip::None) const {
        return pos == CommandIndex::npos ? CommandIndex::npos
                                         : relative(m_index.verbFrom(m_begin + pos + 1, skip));
    }
    std::string_view wordAt(std::size_t pos) const {
        return pos == CommandIndex::npos ? std::string_view() : std::string_view((*this)[pos]);
    }
    bool has(std::initializer_list<std::string_view> candidates) const { return hasFrom(0, candidates); }
    bool hasFrom(std::size_t pos, std::initializer_list<std::string_view> candidates) const {
        return pos != CommandIndex::npos && m_index.hasFrom(m_begin + pos, candidates);
    }
    bool any(std::string_view key, const std::function<bool(std::string_view)>& test) const {
        return anyFrom(0, key, test);
    }
    bool anyFrom(std::size_t pos, std::string_view key,
                 const std::function<bool(std::string_view)>& test) const;
    // A test that may look at the word after (absolute positions of the whole command).
    bool anyAt(std::size_t pos, std::string_view key, const std::function<bool(std::size_t)>& test) const {
        return pos != CommandIndex::npos && m_index.anyFrom(m_begin + pos, key, test);
    }
    bool shortFlag(std::string_view letters) const { return shortFlagFrom(0, letters); }
    bool shortFlagFrom(std::size_t pos, std::string_view letters) const;
    const CommandIndex& index() const { return m_index; }
    std::size_t begin() const { return m_begin; }

private:
    std::size_t relative(std::size_t absolute) const {
        return absolute == CommandIndex::npos ? CommandIndex::npos : absolute - m_begin;
    }

    const CommandIndex& m_index;
    std::size_t m_begin;
    std::string_view m_program;
};

}  // namespace velmor
