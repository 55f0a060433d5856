/*
 * Cuts a text by mapping between three positions: bytes, code points and UTF-16 units. Code point
 * starts are found first, and a short text returns at once. Otherwise the text is converted for
 * ICU's break iterator, whose last boundary is mapped back from unit to code point to byte. When
 * the library or the iterator can't be had, the cut is made at the code point starts.
 */
#include "hook/GraphemeCut.h"

#include <dlfcn.h>
#include <unicode/ubrk.h>

#include <vector>

namespace velmor {
namespace {

// Two steps, so that ICU's renaming macro expands before # turns the name into a string.
#define VELMOR_ICU_NAME2(x) #x
#define VELMOR_ICU_NAME(x) VELMOR_ICU_NAME2(x)

// The break-iterator functions, found in the ICU library this program was built against. ICU's
// headers rename every entry point with the version suffix, so the names come from the macros.
struct IcuBreaks {
    using Open = UBreakIterator* (*)(UBreakIteratorType, const char*, const UChar*, int32_t, UErrorCode*);
    using Next = int32_t (*)(UBreakIterator*);
    using Close = void (*)(UBreakIterator*);
    Open open = nullptr;
    Next next = nullptr;
    Close close = nullptr;

    static const IcuBreaks& get() {
        // Loaded once, on the first call; a failed load is kept too and not tried again.
        static const IcuBreaks breaks = load();
        return breaks;
    }

private:
    static IcuBreaks load() {
        IcuBreaks b;
        void* lib = ::dlopen("libicuuc.so." U_ICU_VERSION_SHORT, RTLD_NOW | RTLD_LOCAL);
        if (!lib) return b;
        b.open = reinterpret_cast<Open>(::dlsym(lib, VELMOR_ICU_NAME(ubrk_open)));
        b.next = reinterpret_cast<Next>(::dlsym(lib, VELMOR_ICU_NAME(ubrk_next)));
        b.close = reinterpret_cast<Close>(::dlsym(lib, VELMOR_ICU_NAME(ubrk_close)));
        // All or none, since firstClusters tests open alone before it uses the three.
        if (!b.open || !b.next || !b.close) b = IcuBreaks{};
        return b;
    }
};

std::size_t sequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

}  // namespace

std::string GraphemeCut::firstClusters(std::string_view text, std::size_t count) {
    // Byte offset where each code point starts, plus the end.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size(); i += sequenceLength(static_cast<unsigned char>(text[i])))
        starts.push_back(i);
    // A cluster holds at least one code point, so this few cannot exceed count clusters.
    if (starts.size() <= count) return std::string(text);
    starts.push_back(text.size());

    const IcuBreaks& icu = IcuBreaks::get();
    if (!icu.open) return std::string(text.substr(0, starts[count]));

    // UTF-16 for ICU, remembering which code point each unit belongs to.
    std::u16string utf16;
    std::vector<std::size_t> pointOfUnit;
    utf16.reserve(text.size());
    for (std::size_t p = 0; p + 1 < starts.size(); ++p) {
        const auto* s = reinterpret_cast<const unsigned char*>(text.data() + starts[p]);
        const std::size_t len = starts[p + 1] - starts[p];
        char32_t cp = len == 1 ? s[0] : len == 2 ? (s[0] & 0x1F) : len == 3 ? (s[0] & 0x0F) : (s[0] & 0x07);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (s[k] & 0x3F);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, which gives the pair D83D DE00; both units belong to the same
            // code point.
            cp -= 0x10000;
            utf16 += static_cast<char16_t>(0xD800 + (cp >> 10));
            utf16 += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
            pointOfUnit.push_back(p);
            pointOfUnit.push_back(p);
        } else {
            utf16 += static_cast<char16_t>(cp);
            pointOfUnit.push_back(p);
        }
    }
    // A boundary at the very end equals the number of units, so it needs an entry too, leading to
    // the text's size.
    pointOfUnit.push_back(starts.size() - 1);

    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* it = icu.open(UBRK_CHARACTER, "", reinterpret_cast<const UChar*>(utf16.data()),
                                  static_cast<int32_t>(utf16.size()), &status);
    if (U_FAILURE(status) || !it) return std::string(text.substr(0, starts[count]));
    int32_t boundary = 0;
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t next = icu.next(it);
        if (next == UBRK_DONE) break;
        boundary = next;
    }
    icu.close(it);
    // For "e", U+0301, "x" and a count of 1, the boundary is unit 2, code point 2, byte 3: the
    // accent stays with its letter.
    return std::string(text.substr(0, starts[pointOfUnit[static_cast<std::size_t>(boundary)]]));
}

}  // namespace velmor
