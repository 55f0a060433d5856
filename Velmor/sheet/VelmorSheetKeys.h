#pragma once
// The sheet's keyboard shortcuts while the island has the keys: Ctrl-W folds the island, Ctrl-R
// reloads, Ctrl-[ / Ctrl-Left go back and Ctrl-] / Ctrl-Right forward. Keys are taken by their
// place on the keyboard (X11 scan codes), so they hold on any layout.

#include <functional>

namespace velmor {

class VelmorSheetModel;

namespace VelmorSheetKeys {

struct Key {
    int qtKey = 0;
    int modifiers = 0;      // Qt::KeyboardModifiers as int
    unsigned scanCode = 0;  // 0 when unknown: the Qt key decides
};

// True when the key was a sheet shortcut and has been handled. `textHasFocus`: a text field of
// the chat composer holds the focus, which keeps Ctrl-Left and Ctrl-Right for the caret.
bool handle(const Key& key, VelmorSheetModel& model, const std::function<void()>& collapse,
            bool chatComposerHasKeys = false, bool textHasFocus = false);

}  // namespace VelmorSheetKeys
}  // namespace velmor
