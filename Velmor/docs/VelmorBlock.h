#pragma once
// One block of a parsed Markdown document with the source lines it came from (1-based, counted
// over the whole text, front matter included). Quote children live inside their quote. Texts and
// characters point into the parse's shared store, and a table's lists are allocated at their size,
// so a block is a small fixed record.

#include <string>
#include <variant>
#include <vector>

#include "Velmor/docs/VelmorChars.h"
#include "Velmor/docs/VelmorList.h"
#include "Velmor/docs/VelmorMarker.h"
#include "Velmor/docs/VelmorRows.h"
#include "Velmor/docs/VelmorText.h"

namespace velmor {

struct VelmorBlock {
    enum class Align { Leading, Center, Trailing };

    struct Heading {
        int level = 1;
        VelmorText text;
        friend bool operator==(const Heading&, const Heading&) = default;
    };
    struct Paragraph {
        VelmorText text;
        friend bool operator==(const Paragraph&, const Paragraph&) = default;
    };
    struct Code {
        VelmorChars lang;
        VelmorChars code;
        friend bool operator==(const Code&, const Code&) = default;
    };
    struct Item {
        VelmorMarker marker;  // "•" for bullets, "N." for numbers
        int depth = 0;
        VelmorText text;
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct Quote {
        std::vector<VelmorBlock> blocks;
        friend bool operator==(const Quote&, const Quote&);
    };
    struct Table {
        VelmorList<VelmorText> header;
        VelmorList<Align> align;  // one per separator cell, not brought to the header's length
        VelmorRows rows;
        friend bool operator==(const Table&, const Table&) = default;
    };
    struct Rule {
        friend bool operator==(const Rule&, const Rule&) = default;
    };
    using Kind = std::variant<Heading, Paragraph, Code, Item, Quote, Table, Rule>;

    int id = 0;
    int line = 1;
    int endLine = 1;
    Kind kind;

    template <class T>
    const T* as() const {
        return std::get_if<T>(&kind);
    }

    friend bool operator==(const VelmorBlock&, const VelmorBlock&) = default;
};

inline bool operator==(const VelmorBlock::Quote& a, const VelmorBlock::Quote& b) {
    return a.blocks == b.blocks;
}

}  // namespace velmor
