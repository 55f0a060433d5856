#pragma once
// The guard's fixed vocabulary: git and HTTP word tables, the app-driving and irreversible
// command forms, the pure word tests they are built from, and the path and tool-name
// classifiers. Tables are built once on first use and never change; every function is pure.

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "velmor_helper/guard/CommandForm.h"
#include "velmor_helper/guard/CommandIndex.h"

namespace velmor {

namespace GuardTables {

using WordSet = std::unordered_set<std::string_view>;
using Words = std::span<const std::string>;

const WordSet& gitOptionsWithValue();
const WordSet& pushVerbs();
const WordSet& writeMethods();
const WordSet& gitBuiltins();
const std::vector<std::string>& starterRegistries();
// The value-taking options that the verb finder skips for a program family.
const WordSet& skipping(VerbSkip skip);

struct Verb {
    std::string verb;
    Words rest;
};
std::optional<Verb> verb(Words words, const WordSet& skipping);
bool has(Words words, std::initializer_list<std::string_view> candidates);
bool shortFlag(Words words, std::string_view letters);
// One word: a single-dash cluster holding one of the letters.
bool shortFlagWord(std::string_view word, std::string_view letters);
bool isWriteMethod(std::string_view method);
bool httpWrite(Words words);
// Whether word `at` of `words` shows a write (it may read the word after it).
bool httpWriteAt(const std::vector<std::string>& words, std::size_t at);
bool isRemote(std::string_view word);

const std::vector<CommandForm>& appleEvents();
const std::vector<CommandForm>& irreversible();
// A file emptied by a command that writes nothing into it (: > f, > f). Read from the quote-aware
// split, which leaves here-document bodies out: a body line "> Note" empties nothing.
const std::vector<CommandForm>& emptyingRedirects();
// Pushes that git's own push does not make (hub push, git lfs push, git subtree push): the push
// hold, which rewrites git push's addresses, never sees them.
const std::vector<CommandForm>& sidePushes();

// The table pattern a path falls under, in its table spelling; with the home folder, the places
// that count only there (~/bin) too.
std::optional<std::string> codeRunsLater(std::string_view path, std::string_view home = {});
const std::vector<std::string>& codeRunsLaterPatterns();
bool secretLooking(std::string_view path);
std::optional<std::string> family(const std::vector<std::string>& words);
std::vector<std::string> definingFiles(std::string_view family);
std::vector<std::string> words(std::string_view toolName);
const std::vector<std::string>& serverWriteWords();
std::optional<std::string> serverWrite(std::string_view toolName);
// Claude Code's own tools that change nothing outside the conversation (plans, questions, task
// lists, tool look-ups). Any other tool the guard cannot place in a kind is asked about.
bool quietTool(std::string_view toolName);

}  // namespace GuardTables

}  // namespace velmor
