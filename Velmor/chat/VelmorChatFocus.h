#pragma once
// The one counter through which any part of the app asks the chat field to take the keyboard
// focus: raise() adds one, and the composer view moves the focus whenever the value changes.
// Main thread.

#include <QObject>

namespace velmor {

class VelmorChatFocus : public QObject {
    Q_OBJECT
public:
    explicit VelmorChatFocus(QObject* parent = nullptr) : QObject(parent) {}
    int request() const { return m_request; }
    void raise() {
        ++m_request;
        emit requested(m_request);
    }

signals:
    void requested(int request);

private:
    int m_request = 0;
};

}  // namespace velmor
