#pragma once
// One block of a parsed Markdown document with the source lines it came from (1-based, counted
// over the whole text, front matter included). Quote children live inside their quote.

#include <string>
#include <variant>
#include <vector>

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
        std::string lang;
        std::string code;
        friend bool operator==(const Code&, const Code&) = default;
    };
    struct Item {
        std::string marker;  // "•" for bullets, "N." for numbers
        VelmorText text;
        int depth = 0;
        friend bool operator==(const Item&, const Item&) = default;
    };
    struct Quote {
        std::vector<VelmorBlock> blocks;
        friend bool operator==(const Quote&, const Quote&);
    };
    struct Table {
        std::vector<VelmorText> header;
        std::vector<Align> align;  // one per separator cell, not brought to the header's length
        std::vector<std::vector<VelmorText>> rows;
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
