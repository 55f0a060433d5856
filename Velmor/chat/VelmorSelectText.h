#pragma once
// Which message the select-text layer shows, if any: its id and text, whether the text is the
// AI's formatted words and whether it is still arriving. The message menu's "Select text" opens
// it; the layer's Done, a page change or the sheet hiding closes it. Main thread.

#include <QObject>
#include <optional>
#include <string>

namespace velmor {

class VelmorSelectText : public QObject {
    Q_OBJECT
public:
    struct Shown {
        std::string id, text;
        bool formatted = false, partial = false;
        bool operator==(const Shown&) const = default;
    };

    explicit VelmorSelectText(QObject* parent = nullptr) : QObject(parent) {}
    const std::optional<Shown>& shown() const { return m_shown; }
    void show(Shown message) {
        m_shown = std::move(message);
        emit changed();
    }
    void close() {
        if (!m_shown) return;
        m_shown.reset();
        emit changed();
    }

signals:
    void changed();

private:
    std::optional<Shown> m_shown;
};

}  // namespace velmor
