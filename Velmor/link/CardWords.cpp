/*
 * Turns the facts of one permission question into the words and buttons of its card. The functions
 * keep no state. The kind of question selects the title, the meaning and the label over the
 * detail, while the offered choices decide which buttons appear and which note goes with them.
 * folderName() feeds that note, and lineCount() feeds the hint for long details. buttons() takes
 * its titles from button(), whose wording has to agree with projectNote(), because both speak of
 * the same choices.
 */
#include "Velmor/link/CardWords.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <algorithm>
#include <memory>

#include "shared/files/ScratchFolder.h"

namespace velmor {

namespace {

bool offers(const CardFacts& card, CardChoice choice) {
    return std::find(card.choices.begin(), card.choices.end(), choice) != card.choices.end();
}

// User-perceived characters (grapheme clusters), so an accented letter or an emoji counts once.
int perceivedLength(const std::string& text) {
    if (text.empty()) return 0;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    // Without a break iterator this counts code points instead. An accented letter built from two
    // of them then counts twice, so the result can be too high but not too low.
    if (U_FAILURE(status)) return unicode.countChar32();
    it->setText(unicode);
    int count = 0;
    // Each step lands on the end of one character, so the number of steps is the number of
    // characters. The letter e followed by a combining accent takes one step.
    for (auto pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next()) ++count;
    return count;
}

}  // namespace

std::string CardWords::folderName(const CardFacts& card) {
    // A run in the scratch folder works in a sub-folder of its own ("home", a piece's copy): the
    // person knows only the scratch folder.
    const std::string scratch = std::string("/") + kScratchFolderName;
    // The name must follow a parent folder and must fill a whole path part, so the character after
    // it is either the end or a slash. With S as the scratch name, "/x/S" and "/x/S/home" both
    // give S, but "/x/Sold" fails the test and gives "Sold" below.
    if (const auto at = card.folder.find(scratch);
        at != std::string::npos && at > 0 &&
        (at + scratch.size() == card.folder.size() || card.folder[at + scratch.size()] == '/'))
        return kScratchFolderName;
    auto slash = card.folder.rfind('/');
    std::string last = slash == std::string::npos ? card.folder : card.folder.substr(slash + 1);
    // "/a/b" gives "b". A path ending in a slash has an empty last part, so "/a/b/" is returned
    // whole rather than as an empty name.
    return last.empty() ? card.folder : last;
}

// Holds every kind whose meaning() starts with "Danger:", and also OutsideSandbox, whose text
// warns without that word. Keep the two in step when a kind is added.
bool CardWords::isDanger(CardKind kind) {
    return kind == CardKind::OutsideSandbox || kind == CardKind::Irreversible ||
           kind == CardKind::CodeRunsLater || kind == CardKind::SecretFile;
}

// The switch has no default, so a compiler can warn about a kind that has no title; the empty text
// at the end serves only values outside the enum. Where a host or server is absent, general words
// keep the sentence whole.
std::string CardWords::title(const CardFacts& card) {
    switch (card.kind) {
        case CardKind::Exit:
            return "Your AI wants to send something to " + card.host.value_or("a new place");
        case CardKind::OutsideSandbox:
            // The command is named only when the family is the entire detail. A family "make" with
            // the detail "make" reads "run make", but with "make test" it reads "run a command",
            // since the family alone would leave out the rest.
            return "Your AI wants to run " +
                   (card.family && *card.family == card.detail ? *card.family : std::string("a command")) +
                   " outside Velmor's limits";
        case CardKind::Irreversible:
            return "Your AI wants to do something that cannot be taken back";
        case CardKind::CodeRunsLater:
            return "Your AI wants to change a file that makes code run later";
        case CardKind::SecretFile:
            return "Your AI wants to open a file that looks secret";
        case CardKind::SecondName:
            return "Your AI wants to open a file that has a second name";
        case CardKind::AppleEvents:
            return "Your AI wants to control another app";
        case CardKind::SearchOverClosed:
            return "Your AI wants to search a folder that holds Velmor's closed places";
        case CardKind::ServerCall:
            return "Your AI wants to use " + card.server.value_or("an add-on");
        case CardKind::OwnQuestion:
            return "Your AI asks before it uses " + card.tool;
        case CardKind::HeldPush:
            return "Your AI pushed to " + card.host.value_or("another place") + ". Send it?";
    }
    return {};
}

// Depends on the kind alone, so the same explanation appears whatever host, tool or folder the
// card names.
std::string CardWords::meaning(const CardFacts& card) {
    switch (card.kind) {
        case CardKind::Exit:
            return "This leaves this computer. Velmor has not seen this place in this project before.";
        case CardKind::OutsideSandbox:
            return "Outside the limits it runs with full network and can reach your files. The project's own "
                   "code, "
                   "including code your AI just wrote, then runs that way.";
        case CardKind::Irreversible:
            return "Danger: this cannot be undone. It can change things other people see.";
        case CardKind::CodeRunsLater:
            return "Danger: what is written here runs later, on its own, without asking you.";
        case CardKind::SecretFile:
            return "Danger: keys and passwords can be inside. What your AI reads can leave in its answers.";
        case CardKind::SecondName:
            return "The same file is reachable by another name, so Velmor cannot tell where it really is.";
        case CardKind::AppleEvents:
            return "Another app can then do anything that app can do, outside Velmor's limits.";
        case CardKind::SearchOverClosed:
            return "Velmor keeps those places closed. A search here could list what is inside them.";
        case CardKind::ServerCall:
            return "You asked Velmor to ask before each call to this add-on. It runs outside Velmor's "
                   "limits.";
        case CardKind::OwnQuestion:
            return "Your AI's own settings ask you before this.";
        case CardKind::HeldPush:
            return "It is held on this computer and has not left. Your AI may think it was sent. It goes "
                   "only if you "
                   "say Send.";
    }
    return {};
}

std::string CardWords::detailLabel(const CardFacts& card) {
    switch (card.kind) {
        case CardKind::Exit:
            return "The request";
        case CardKind::OutsideSandbox:
        case CardKind::AppleEvents:
            return "The command";
        case CardKind::Irreversible:
        case CardKind::OwnQuestion:
            // The kind does not settle what the detail holds here, so the tool decides. The
            // comparison is exact, and any name other than "Bash" gets the general label.
            return card.tool == "Bash" ? "The command" : "What it does";
        case CardKind::CodeRunsLater:
        case CardKind::SecretFile:
        case CardKind::SecondName:
        case CardKind::SearchOverClosed:
            return "The file";
        case CardKind::ServerCall:
            return "The call";
        case CardKind::HeldPush:
            return "What would be sent";
    }
    return {};
}

// Picks one note in a fixed order: first what "always" would cover, then the restart of the
// session, and last the text in projectRefused, which may be absent.
std::optional<std::string> CardWords::projectNote(const CardFacts& card) {
    const std::string folder = folderName(card);
    // Once the project choice is offered, this branch always returns, so projectRefused is not
    // shown even for a kind that has no note of its own.
    if (offers(card, CardChoice::Project)) {
        switch (card.kind) {
            case CardKind::OwnQuestion:
                return "Always: this exact step, in " + folder + ". Velmor still checks it each time.";
            case CardKind::OutsideSandbox:
                return "Always: this exact command, in " + folder +
                       ". Velmor asks again when anything in this project changes.";
            case CardKind::Exit: {
                std::string note = "Always: " + card.host.value_or("this place") + " is allowed in " +
                                   folder + " from now on.";
                // The restart sentence goes in front of the lasting permission, so the note
                // explains both buttons. With no host and the folder "demo" it ends "Always: this
                // place is allowed in demo from now on."
                if (card.restarts)
                    note = "Allow for this session: your AI starts again with this place. " + note;
                return note;
            }
            default:
                return std::nullopt;
        }
    }
    // Reached only when the project choice is not offered. It comes before projectRefused, so for
    // an exit that restarts the session the refusal text is not shown.
    if (card.kind == CardKind::Exit && card.restarts && offers(card, CardChoice::Once))
        return "Allow for this session: your AI starts again with this place.";
    return card.projectRefused;
}

std::string CardWords::button(CardChoice choice, const CardFacts& card) {
    switch (choice) {
        case CardChoice::Once:
            // For a held push, projectRefused also changes the button. Unless the project choice
            // is offered, projectNote() returns that same text, so "Try again" appears together
            // with it.
            if (card.kind == CardKind::HeldPush) return card.projectRefused ? "Try again" : "Send";
            // The wording follows projectNote(), which explains the restart under the name "Allow
            // for this session".
            return card.restarts ? "Allow for this session" : "Allow once";
        case CardChoice::Project:
            return "Always for this project";
        case CardChoice::No:
            return card.kind == CardKind::HeldPush ? "Do not send" : "No";
    }
    return {};
}

// Estimates the lines the detail fills at 60 characters each, counting every piece between line
// breaks by itself. It is an estimate from length, not a measurement of the drawn text.
int CardWords::lineCount(const std::string& detail) {
    int total = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = detail.find('\n', start);
        std::string piece = detail.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int chars = perceivedLength(piece);
        // Rounds up, and an empty piece still takes a line: 0 characters give 1, 60 give (60 + 59)
        // / 60 = 1, and 61 give 120 / 60 = 2.
        total += std::max(1, (chars + 59) / 60);
        // Tested after counting, so the last piece is included. Empty text gives 1, and "a"
        // followed by a line break gives 2.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return total;
}

std::optional<std::string> CardWords::lineHint(const CardFacts& card) {
    int lines = lineCount(card.detail);
    // Eight lines bring no hint; nine are the first to do so.
    if (lines < 9) return std::nullopt;
    return std::to_string(lines) + " lines: scroll to read all of it before you answer.";
}

std::vector<CardWords::Button> CardWords::buttons(const CardFacts& card) {
    const bool irreversible = card.kind == CardKind::Irreversible;
    std::vector<Button> out;
    // This list fixes the order on the card, whatever the order in card.choices. A choice listed
    // twice there still gives one button, and a card without choices gives none.
    for (CardChoice choice : {CardChoice::No, CardChoice::Project, CardChoice::Once}) {
        if (!offers(card, choice)) continue;
        Button b{};
        b.choice = choice;
        b.title = button(choice, card);
        // Normally "once" is the primary button and "no" the quiet one. For an irreversible act
        // "no" becomes primary and loses its quiet look, and the allowing buttons carry the
        // warning as a hint instead.
        b.primary = irreversible ? choice == CardChoice::No : choice == CardChoice::Once;
        b.quiet = choice == CardChoice::No && !irreversible;
        // Cancelling means "no" for every kind, so the cancel key is never tied to a button that
        // allows something.
        b.cancelKey = choice == CardChoice::No;
        if (irreversible && choice != CardChoice::No) b.hint = "This cannot be undone.";
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace velmor
