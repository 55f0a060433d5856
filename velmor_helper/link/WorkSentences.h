#pragma once
// The fixed sentences of the work verbs' refusals, shown to the person by the application.

namespace velmor {

struct WorkSentences {
    static constexpr const char* kNotReady = "Background work is not ready in the helper.";
    static constexpr const char* kBusy = "Velmor's helper is busy. Try again in a moment.";
    static constexpr const char* kBadFolder = "Velmor cannot use that folder.";
    static constexpr const char* kBadStart = "Velmor could not read that start.";
    static constexpr const char* kSlowStart =
        "Velmor's helper is slow to answer. Look at the work list before you start it again.";
    static constexpr const char* kNoPiece = "No such piece of work.";
    static constexpr const char* kUnreadable = "Velmor could not do that: its work record could not be read.";
};

}  // namespace velmor
