#pragma once
// The fixed wording of every helper approval card and the pure choices behind its layout (which
// buttons, in which order, which one is primary). Pure functions; any thread.

#include <optional>
#include <string>
#include <vector>

#include "shared/cards/CardFacts.h"

namespace velmor {

class CardWords {
public:
    static std::string title(const CardFacts& card);
    static std::string meaning(const CardFacts& card);
    static std::string detailLabel(const CardFacts& card);
    // The line under the detail that explains the project-wide choice, or why it is missing.
    static std::optional<std::string> projectNote(const CardFacts& card);
    static std::string button(CardChoice choice, const CardFacts& card);

    // The last path component of the folder, or the whole folder text when that is empty; a folder
    // in the scratch folder is named after the scratch folder.
    static std::string folderName(const CardFacts& card);
    // Red kinds: outsideSandbox, irreversible, codeRunsLater, secretFile.
    static bool isDanger(CardKind kind);
    // Estimated wrapped lines of the detail: each line-feed piece takes ceil(chars / 60), at
    // least 1, counting user-perceived characters.
    static int lineCount(const std::string& detail);
    // The hint shown for long details (9 lines or more), or nothing.
    static std::optional<std::string> lineHint(const CardFacts& card);
    static constexpr const char* kLateLine =
        "Your AI was told you are away. If you allow it, Velmor tells your AI to go on.";

    struct Button {
        CardChoice choice = CardChoice::No;
        std::string title;
        bool primary = false;
        bool quiet = false;
        bool cancelKey = false;  // answers Escape
        std::string hint;        // accessibility hint
        bool operator==(const Button&) const = default;
    };
    // The buttons left to right: no, project, once, each offered choice once.
    static std::vector<Button> buttons(const CardFacts& card);
};

}  // namespace velmor
