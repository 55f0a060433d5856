#pragma once
// The command line's shared pieces: the one way the program stops on an error, the model folder,
// the JSON string literal, and the argument list with its two readers. Single-threaded, like the
// rest of the tool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::embed {

// Writes "velmor-embed: " + message + "\n" to standard error in one write and exits with status.
[[noreturn]] void fail(std::string_view message, int status = 2);

// VELMOR_EMBED_MODEL when set (even empty), else the folder of the program file itself.
std::string modelDir();

// The text as one JSON string literal, quotes included, with "/" written as "\/". Invalid UTF-8
// makes the writer refuse: the answer is then "".
std::string json(std::string_view text);

// The whole file (links followed, as a model folder may be made of links); nothing when it cannot
// be read or is larger than limit.
std::optional<std::string> readWholeFile(const std::string& path, size_t limit);

// A whole decimal integer (optional sign, digits only), or nothing.
std::optional<long long> parseInteger(std::string_view text);

class Args {
public:
    explicit Args(std::vector<std::string> words) : m_words(std::move(words)) {}

    // Removes the first element equal to name and answers true, or answers false.
    bool flag(std::string_view name);
    // Removes name and the element after it and answers that element; a trailing name stays.
    std::optional<std::string> value(std::string_view name);

    bool empty() const { return m_words.empty(); }
    std::string takeFront();
    const std::vector<std::string>& words() const { return m_words; }

private:
    std::vector<std::string> m_words;
};

}  // namespace velmor::embed
