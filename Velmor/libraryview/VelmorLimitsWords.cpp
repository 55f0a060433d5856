/*
 * Defines the one list of sentences that the limits page turns into blocks, one block for each
 * entry, from first to last.
 */
#include "Velmor/libraryview/VelmorLimitsWords.h"

namespace velmor {

// The size 27 stands here and in the header. One sentence too many does not compile, but one too
// few compiles and leaves an empty view at the end, which the page would draw as a blank block
// with a rule. Neighbouring literals without a comma between them join into one sentence, so a
// forgotten comma has the same effect, and a split sentence needs its space inside one of the
// quotes. The views point at string literals, so they stay valid for the whole run. The page reads
// the bytes as UTF-8.
const std::array<std::string_view, 27> VelmorLimitsWords::all = {
    "An AI can follow harmful words in a page or file. Velmor cannot fully stop it inside your agent.",
    "Your own add-ons keep their full power. They can read session keys and raise a question, but cannot "
    "answer one.",
    "A program running as you can read Velmor's data.",
    "Commands have a network limit. Other tools and hooks may work outside it.",
    "A limit in a file your AI can change can be removed by that AI.",
    "Places you already allow can receive data. A page can also hide data in a chosen address or request.",
    "Velmor asks about commands it can recognise. Hidden commands and some outside acts may pass that check.",
    "Your AI's git pushes wait for your Send. A push in a project with a separate push address, a push made "
    "some "
    "other way, or one from a script that changes git's settings may go out at once.",
    "If you allow a command outside the safety limits, it can reach your files and the internet. Code the AI "
    "just "
    "wrote can run there too.",
    "Velmor cannot take back something already sent or done outside this computer.",
    "A file may change between Velmor's check and your AI's use of it.",
    "If an action slips past the check, Velmor may only notice once it is done.",
    "Your AI keeps Velmor's character and skill words in its own session history.",
    "On a company computer, company settings win. Some hooks may not run, so Velmor may see less.",
    "Velmor works with Claude Code first. Codex work and session tracking are not ready here yet.",
    "Some terminal questions can only be answered in the terminal.",
    "With Velmor's hook off, Velmor sees less of your terminal work.",
    "A long user name on this computer may keep the terminal hook from connecting.",
    "Your desktop may ask once before Velmor brings your terminal forward.",
    "Velmor's chat may ask where your own automatic mode would not.",
    "When a talk moves to another folder, your AI may start again with the words so far.",
    "Velmor counts its own AI use. It cannot see what is left on your plan.",
    "Velmor hides passwords it recognises. It cannot recognise every one.",
    "A folder with some special characters cannot be used for AI work yet.",
    "Very large requests are refused because Velmor cannot show them in full.",
    "A large project may be too big for a safety copy. Velmor warns you first.",
    "Undo keeps later edits beside the old version. It does not remove new files made after the copy.",
};

}  // namespace velmor
