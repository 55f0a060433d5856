#pragma once
// Which message the select-text layer shows, if any: its id and text, whether the text is the
// AI's formatted words and whether it is still arriving. The message menu's "Select text" opens
// it; the layer's Close and Escape, a forgotten line, a page change or the sheet hiding close it.
// Main thread.

#include <QObject>
#include <optional>
#include <string>

#include "Velmor/chat/VelmorChatFocus.h"

namespace velmor {

class VelmorSelectText : public QObject {
    Q_OBJECT
public:
    struct Shown {
        std::string id, text;
        bool formatted = false, partial = false;
        bool operator==(const Shown&) const = default;
    };

    // `focus`: the chat field's focus counter, raised by a close that hands the keys back.
    explicit VelmorSelectText(VelmorChatFocus* focus = nullptr, QObject* parent = nullptr)
        : QObject(parent), m_focus(focus) {}
    const std::optional<Shown>& shown() const { return m_shown; }
    void show(Shown message) {
        m_shown = std::move(message);
        emit changed();
    }
    // Closes the layer; with `refocus` the chat field takes the keys again. Nothing at all happens
    // while nothing is shown, not even the refocus.
    void close(bool refocus = false) {
        if (!m_shown) return;
        m_shown.reset();
        emit changed();
        if (refocus && m_focus) m_focus->raise();
    }

signals:
    void changed();

private:
    VelmorChatFocus* m_focus;
    std::optional<Shown> m_shown;
};

}  // namespace velmor
