#pragma once
// One recognised shape of command: the programs it applies to, the phrase the person reads on the
// question card, and a test over the words after the program word.

#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "velmor_helper/guard/CommandIndex.h"

namespace velmor {

struct CommandForm {
    std::string id;  // "A." app-driving, "B." irreversible
    std::set<std::string, std::less<>> programs;
    std::string what;
    std::function<bool(const FormWords&)> match;
    // Program names that begin with one of these count too (mkfs.ext4).
    std::vector<std::string> programPrefixes;

    bool appliesTo(std::string_view program) const;
    // The test over a plain list of the words after the program word.
    bool matches(const std::vector<std::string>& words) const;
};

}  // namespace velmor
