#pragma once
// Reads a document below its root with no window for a swap: the file is opened relative to the
// root's descriptor and may not leave it, even through a link changed while we read. The name of
// what was opened is checked again, so a "notes.md" link to ".env" inside the root is refused.

#include <cstddef>
#include <string>

#include "shared/core/Status.h"

namespace velmor {

// Documents larger than this are not loaded on the main thread; the sheet shows a problem line.
constexpr std::size_t kSheetDocumentLimit = 2 * 1024 * 1024;

namespace SheetFileRead {

// True for a name that the sheet may read: ends in ".md" and does not begin with ".env", both in
// any letter case.
bool markdownName(const std::string& name);

enum class Refusal { None, Missing, Outside, NotMarkdown, TooLarge, NotText };

struct Read {
    Refusal refusal = Refusal::None;
    std::string text;
};

// `relative` is the reference's path below `root`.
Read document(const std::string& root, const std::string& relative, std::size_t limit = kSheetDocumentLimit);

// The same checks for a file of any name (the runner's JSON files): a regular file below `root`,
// at most `limit` bytes, valid UTF-8 unless `checkText` is false (a JSON reader refuses other
// bytes itself, in the same pass).
Read regularFile(const std::string& root, const std::string& relative, std::size_t limit,
                 bool checkText = true);

}  // namespace SheetFileRead
}  // namespace velmor
