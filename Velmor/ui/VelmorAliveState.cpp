/*
 * Translates a state into its raw word, label, colour, symbols and mood, one switch for each. The
 * switches have no default, so a compiler that warns about unhandled enum values points at them
 * when a state is added; the return after each one serves a value outside the enum. fromRaw() goes
 * the other way by searching `all`, so a new state must be listed there as well.
 */
#include "Velmor/ui/VelmorAliveState.h"

#include "Velmor/ui/VelmorInk.h"

namespace velmor {

QString VelmorAliveStates::rawValue(VelmorAliveState s) {
    switch (s) {
        case VelmorAliveState::Working:
            return "working";
        case VelmorAliveState::Done:
            return "done";
        case VelmorAliveState::Failed:
            return "failed";
        case VelmorAliveState::Needs:
            return "needs";
    }
    return {};
}

// Compares with rawValue() instead of keeping a second table, so the two directions cannot drift
// apart. An empty word matches no state and gives nullopt.
std::optional<VelmorAliveState> VelmorAliveStates::fromRaw(std::string_view raw) {
    for (auto s : all) {
        if (rawValue(s).toStdString() == raw) return s;
    }
    return std::nullopt;
}

// Words for display only: fromRaw() does not take them back, as "Done" differs from "done".
QString VelmorAliveStates::label(VelmorAliveState s) {
    switch (s) {
        case VelmorAliveState::Working:
            return "Working";
        case VelmorAliveState::Done:
            return "Done";
        case VelmorAliveState::Failed:
            return "Failed";
        case VelmorAliveState::Needs:
            return "Needs you";
    }
    return {};
}

QColor VelmorAliveStates::color(VelmorAliveState s) {
    switch (s) {
        case VelmorAliveState::Working:
            return VelmorInk::working();
        case VelmorAliveState::Done:
            return VelmorInk::green();
        case VelmorAliveState::Failed:
            return VelmorInk::red();
        case VelmorAliveState::Needs:
            return VelmorInk::amber();
    }
    // A default QColor is invalid, which a caller can test with isValid().
    return {};
}

// Apart from Working this follows lineSymbol(), so a symbol changed there changes in both places.
QString VelmorAliveStates::markSymbol(VelmorAliveState s) {
    return s == VelmorAliveState::Working ? QString() : lineSymbol(s);
}

QString VelmorAliveStates::lineSymbol(VelmorAliveState s) {
    switch (s) {
        case VelmorAliveState::Working:
            return "circle.dotted";
        case VelmorAliveState::Done:
            return "checkmark";
        case VelmorAliveState::Failed:
            return "xmark";
        case VelmorAliveState::Needs:
            return "exclamationmark";
    }
    return {};
}

VelmorMood VelmorAliveStates::mood(VelmorAliveState s) {
    switch (s) {
        case VelmorAliveState::Working:
            return VelmorMood::Thinking;
        case VelmorAliveState::Done:
            return VelmorMood::Done;
        case VelmorAliveState::Failed:
            return VelmorMood::Liquid;
        case VelmorAliveState::Needs:
            return VelmorMood::Urgent;
    }
    // A mood has no empty value here, so a value outside the enum gets the same mood as Failed.
    return VelmorMood::Liquid;
}

}  // namespace velmor
