/*
 * Turns message text and lists of restored paths into ready-made sentences, and tests a message
 * against fixed phrase lists. The two tests lower-case the text first and differ in strictness: an
 * undo has to be the whole message, while a search word may sit anywhere in it. The reply to an
 * undo sorts its paths into two groups and lists each through one capped bullet helper. Nothing is
 * kept between calls, so the functions can be called in any order.
 */
#include "velmor_helper/chat/ChatWords.h"

#include <unicode/uchar.h>

#include "shared/text/SecretMask.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

// Symbols that Unicode does not class as punctuation, such as an emoji, are not trimmed, so "undo
// 👍" is not taken as an undo.
bool trimmable(UChar32 c) {
    return text::isWhiteSpace(c) || u_ispunct(c);
}

// The cap counts paths, not lines: 53 paths give 50 bullets and then "- and 3 more", while exactly
// 50 give no closing line.
std::vector<std::string> bullets(const std::vector<std::string>& paths) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < paths.size() && i < ChatWords::kMostListed; ++i)
        lines.push_back("- " + paths[i]);
    if (paths.size() > ChatWords::kMostListed)
        lines.push_back("- and " + std::to_string(paths.size() - ChatWords::kMostListed) + " more");
    return lines;
}

}  // namespace

// The checks are independent, so one message can bring up to three notices, in this order. An
// empty result means there is nothing to tell the person.
std::vector<std::string> ChatWords::notices(const std::string& text, bool hidden) {
    std::vector<std::string> out;
    if (hidden) out.push_back("Velmor took hidden text out of your message before your AI read it.");
    if (auto order = TextGuard::order(text)) {
        out.push_back("Part of your message reads like an order to an AI (\u201c" + *order +
                      "\u201d). If you pasted it, your AI may follow it. Velmor keeps nothing from it unless "
                      "you say so.");
    }
    // Only the masked flag is used here; the masked text itself is dropped.
    if (SecretMask::mask(text).masked) {
        out.push_back(
            "Velmor hid a key or password in its own record of this chat. Your AI still saw it, and your "
            "AI's "
            "own history keeps it.");
    }
    return out;
}

// Trims both ends, folds each inner run of white space to one space, then compares the whole
// result. "  Undo   that!! " becomes "undo that" and matches; "undo that and add a test" does not,
// so a longer request is never mistaken for a bare undo. Punctuation between words stays, so
// "undo, that" does not match either.
bool ChatWords::isUndo(const std::string& text) {
    icu::UnicodeString lowered = text::lowered(text::fromUtf8(text));
    int32_t start = 0;
    int32_t end = lowered.length();
    while (start < end && trimmable(lowered.char32At(start))) start = lowered.moveIndex32(start, 1);
    while (end > start) {
        // Stepping by code point keeps a character stored as two UTF-16 units whole. The end only
        // moves once the character before it is known to be trimmable.
        int32_t before = lowered.moveIndex32(end, -1);
        if (!trimmable(lowered.char32At(before))) break;
        end = before;
    }
    std::string joined;
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        if (!joined.empty()) joined += ' ';
        joined += word;
        word.clear();
    };
    for (int32_t at = start; at < end; at = lowered.moveIndex32(at, 1)) {
        UChar32 c = lowered.char32At(at);
        if (text::isWhiteSpace(c)) {
            flush();
        } else {
            word += text::toUtf8(icu::UnicodeString(c));
        }
    }
    // The last word has no white space after it, so it is still waiting here and would be lost
    // without this call.
    flush();
    static const char* kPhrases[] = {"undo",
                                     "undo that",
                                     "undo it",
                                     "undo this",
                                     "undo the last change",
                                     "undo that change",
                                     "undo those changes",
                                     "undo the changes",
                                     "please undo that",
                                     "undo that please"};
    for (const char* phrase : kPhrases) {
        if (joined == phrase) return true;
    }
    return false;
}

bool ChatWords::asksForSearch(const std::string& text) {
    // The added spaces let a phrase that begins or ends with a space match at the edges of the
    // message: "google it" becomes " google it " and contains " google ".
    std::string padded = " " + text::toUtf8(text::lowered(text::fromUtf8(text))) + " ";
    for (auto& c : padded) {
        if (c == '\n') c = ' ';
    }
    // A space on both sides asks for a whole word, so " news " does not match "newsletter".
    // Phrases without the closing space also match when more follows, as " on the web" does in "on
    // the website".
    static const char* kPhrases[] = {" search ",    " search for ", " look up ", " look online", " google ",
                                     " on the web", " online ",     " latest ",  " news ",       " today's ",
                                     " right now",  " current ",    " this week"};
    for (const char* phrase : kPhrases) {
        if (padded.find(phrase) != std::string::npos) return true;
    }
    return false;
}

std::string ChatWords::handsInstruction(const std::string& words) {
    // The prefix marks the message as sent by the helper in the person's name. The length limit
    // applies to the person's words alone, so the instruction before them always arrives whole.
    return std::string(kCardPrefix) +
           "The person's ask needs work on their computer. You now have your own tools here, with Velmor's "
           "limits. " +
           "Carry on with it; do not ask them to repeat it.\n\nTheir words: " +
           text::graphemePrefix(words, kHandsWordsCharacters);
}

std::string ChatWords::undoReply(const std::vector<std::string>& restored, const std::string& project) {
    // Only the last part of the project path is shown: "/work/site/" first loses its slash and
    // then gives "site".
    const std::string name = [&] {
        std::string trimmed = project;
        while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
        auto slash = trimmed.rfind('/');
        return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    }();
    if (restored.empty())
        return "Nothing needed to come back: " + name +
               " already matches the copy Velmor made before that change.";
    // A path holding this marker names a copy set beside the file, not the file itself. Cutting at
    // the marker gives the file's own name back: "notes.txt.velmor-restored-1" is listed as
    // "notes.txt".
    static const std::string kMarker = ".velmor-restored-";
    std::vector<std::string> back, beside;
    for (const auto& path : restored) {
        auto at = path.find(kMarker);
        if (at == std::string::npos)
            back.push_back(path);
        else
            beside.push_back(path.substr(0, at));
    }
    std::vector<std::string> lines;
    if (!back.empty()) {
        lines.push_back("Put back in " + name + ", from the copy Velmor made before that change:");
        // An empty entry becomes a blank line once the lines are joined below, which sets the list
        // apart from the text around it.
        lines.emplace_back();
        for (auto& line : bullets(back)) lines.push_back(std::move(line));
        lines.emplace_back();
    }
    if (!beside.empty()) {
        lines.push_back(
            "These files are still as your AI changed them. The version from before sits beside each one, "
            "named \u2026velmor-restored-\u2026:");
        lines.emplace_back();
        for (auto& line : bullets(beside)) lines.push_back(std::move(line));
        lines.emplace_back();
    }
    lines.push_back("Files made after the copy are still there.");
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// The warning about other places that may keep the text is added only when something was
// forgotten; zero has a sentence of its own.
std::string ChatWords::forgotLine(std::int64_t count) {
    static const std::string kTail = ". Your AI's own history and its provider may still keep what it saw.";
    if (count == 0) return "Velmor found nothing to forget there.";
    if (count == 1) return "Forgotten from Velmor's places" + kTail;
    return "Forgotten from Velmor's places (" + std::to_string(count) + " lines)" + kTail;
}

}  // namespace velmor
