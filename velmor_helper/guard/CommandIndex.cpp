/*
 * Turns questions about a command's words into stored positions. For verbs it keeps the answer for
 * each starting word; for equality and tests it keeps only the last word that fits and compares it
 * with the start asked for. FormWords adds its own offset before asking CommandIndex, and
 * CommandForm::matches puts an index and a view over a plain word list to run a form's test.
 */
#include "velmor_helper/guard/CommandIndex.h"

#include <unordered_set>

#include "velmor_helper/guard/CommandForm.h"
#include "velmor_helper/guard/GuardTables.h"

namespace velmor {

std::size_t CommandIndex::verbFrom(std::size_t from, VerbSkip skip) const {
    auto n = m_words.size();
    if (from >= n) return npos;
    auto& memo = m_verb[static_cast<int>(skip)];
    if (memo.empty()) {
        const auto& set = GuardTables::skipping(skip);
        memo.assign(n + 1, npos);
        // Filled from the end because each entry rests on later ones. If `-n` is in the set, the
        // words `-n x get` give memo[2] = 2, memo[1] = 1 and memo[0] = memo[2] = 2. A listed
        // option in last place has no value word and gives npos.
        for (std::size_t k = n; k-- > 0;) {
            const auto& w = m_words[k];
            if (!set.empty() && set.count(w))
                memo[k] = k + 2 <= n ? memo[k + 2] : npos;
            else if (!w.empty() && w[0] == '-')
                memo[k] = memo[k + 1];
            else
                memo[k] = k;
        }
    }
    return memo[from];
}

bool CommandIndex::hasFrom(std::size_t from, std::initializer_list<std::string_view> candidates) const {
    if (!m_lastBuilt) {
        m_last.reserve(m_words.size());
        for (std::size_t i = 0; i < m_words.size(); ++i) m_last[m_words[i]] = i;
        m_lastBuilt = true;
    }
    for (auto c : candidates) {
        auto it = m_last.find(c);
        if (it != m_last.end() && it->second >= from) return true;
    }
    return false;
}

bool CommandIndex::anyFrom(std::size_t from, std::string_view key,
                           const std::function<bool(std::size_t)>& test) const {
    // The result is stored under `key` alone, so two different tests must not share a key: the
    // second would get the first one's answer.
    auto it = m_lastWhere.find(std::string(key));
    if (it == m_lastWhere.end()) {
        std::size_t last = npos;
        for (std::size_t k = m_words.size(); k-- > 0;)
            if (test(k)) {
                last = k;
                break;
            }
        it = m_lastWhere.emplace(std::string(key), last).first;
    }
    // npos is the largest value and would pass the second comparison, so it has to be ruled out
    // first.
    return it->second != npos && it->second >= from;
}

bool FormWords::anyFrom(std::size_t pos, std::string_view key,
                        const std::function<bool(std::string_view)>& test) const {
    if (pos == CommandIndex::npos) return false;
    const auto& words = m_index.words();
    return m_index.anyFrom(m_begin + pos, key, [&](std::size_t k) { return test(words[k]); });
}

bool FormWords::shortFlagFrom(std::size_t pos, std::string_view letters) const {
    // The letters are part of the key, which keeps tests for different flags apart.
    std::string key = "shortFlag:";
    key += letters;
    return anyFrom(pos, key, [&](std::string_view w) { return GuardTables::shortFlagWord(w, letters); });
}

bool CommandForm::appliesTo(std::string_view program) const {
    if (programs.count(program)) return true;
    for (const auto& prefix : programPrefixes)
        if (program.size() > prefix.size() && program.substr(0, prefix.size()) == prefix) return true;
    return false;
}

bool CommandForm::matches(const std::vector<std::string>& words) const {
    CommandIndex index(words);
    return match(FormWords(index, 0));
}

}  // namespace velmor
