#pragma once
// One row of the Sessions page: a session with the number of idle look-alike sessions folded into it.

#include "Velmor/board/BoardSession.h"

namespace velmor {

struct BoardRow {
    BoardSession session;
    int alike = 0;
    bool operator==(const BoardRow&) const = default;
};

}  // namespace velmor
