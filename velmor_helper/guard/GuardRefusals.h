#pragma once
// The refusals the AI reads when Velmor cannot check one of its calls: the same words from the
// guard hook, the ask tool, the shim door and the card desk.

namespace velmor {

struct GuardRefusals {
    static constexpr const char* kUnreachable =
        "Velmor cannot be reached, so your AI waits here. Nothing was done.";
    static constexpr const char* kUnreadableCall =
        "Velmor's guard could not read that call. Nothing was done.";
};

}  // namespace velmor
