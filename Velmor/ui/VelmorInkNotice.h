#pragma once
// A notice line: a coloured dot, the text, and a setup button only when both a button title and
// an action are given.

#include <functional>
#include <optional>

#include <QWidget>

class QLabel;

namespace velmor {

class VelmorSetupButton;

class VelmorInkNotice : public QWidget {
    Q_OBJECT
public:
    VelmorInkNotice(const QColor& dot, const QString& text, std::optional<QString> action,
                    std::function<void()> run, QWidget* parent = nullptr);

    VelmorSetupButton* button() const { return m_button; }
    QColor dot() const { return m_dot; }

private:
    QColor m_dot;
    VelmorSetupButton* m_button = nullptr;
};

}  // namespace velmor
