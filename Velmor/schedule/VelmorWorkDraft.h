#pragma once
// The words of the piece of background work being written, shared by the start card and the
// chat composer's strip. Main thread only.

#include <QObject>
#include <string>

namespace velmor {

class VelmorWorkDraft : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    const std::string& text() const { return m_text; }
    void setText(std::string text);
    // The words hold something besides white space.
    bool hasWords() const;

signals:
    void changed();

private:
    std::string m_text;
};

}  // namespace velmor
