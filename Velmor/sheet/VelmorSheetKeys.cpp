/*
 * Turns a key press into a sheet action in three steps: the modifiers must be Ctrl alone, the
 * caret keys are left to a focused composer, and the key is then mapped to an action. A false
 * result means the key was not used and is still free for others.
 */
#include "Velmor/sheet/VelmorSheetKeys.h"

#include <Qt>

#include "Velmor/sheet/VelmorSheetModel.h"

namespace velmor::VelmorSheetKeys {

namespace {

// X11 keycodes (evdev + 8) of the ANSI positions.
constexpr unsigned kScanW = 25;
constexpr unsigned kScanR = 27;
constexpr unsigned kScanBracketLeft = 34;
constexpr unsigned kScanBracketRight = 35;
constexpr unsigned kScanLeft = 113;
constexpr unsigned kScanRight = 114;

enum class Action { None, Close, Reload, Back, Forward };

Action actionOf(const Key& key) {
    // A known scan code decides alone, with no second try by Qt key. On a French keyboard the key
    // in the W place types Z, yet with Ctrl it closes.
    if (key.scanCode != 0) {
        switch (key.scanCode) {
            case kScanW:
                return Action::Close;
            case kScanR:
                return Action::Reload;
            case kScanBracketLeft:
            case kScanLeft:
                return Action::Back;
            case kScanBracketRight:
            case kScanRight:
                return Action::Forward;
            default:
                return Action::None;
        }
    }
    switch (key.qtKey) {
        case Qt::Key_W:
            return Action::Close;
        case Qt::Key_R:
            return Action::Reload;
        case Qt::Key_BracketLeft:
        case Qt::Key_Left:
            return Action::Back;
        case Qt::Key_BracketRight:
        case Qt::Key_Right:
            return Action::Forward;
        default:
            return Action::None;
    }
}

}  // namespace

bool handle(const Key& key, VelmorSheetModel& model, const std::function<void()>& collapse,
            bool chatComposerHasKeys, bool textHasFocus) {
    // Masking drops other flags, such as the keypad one, while Ctrl with Shift, Alt or Meta is
    // still turned down.
    const int mods =
        key.modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (mods != Qt::ControlModifier) {
        return false;
    }
    // Only the arrows are left to the text field; Ctrl with a bracket still moves through the
    // history while typing.
    const bool arrow = key.qtKey == Qt::Key_Left || key.qtKey == Qt::Key_Right;
    if (chatComposerHasKeys && textHasFocus && arrow) {
        return false;
    }
    switch (actionOf(key)) {
        case Action::Close:
            // The key counts as handled even with no collapse set, just as Back does at the start
            // of the history.
            if (collapse) collapse();
            return true;
        case Action::Reload:
            model.load(0);
            return true;
        case Action::Back:
            model.back();
            return true;
        case Action::Forward:
            model.forward();
            return true;
        case Action::None:
            return false;
    }
    return false;
}

}  // namespace velmor::VelmorSheetKeys
