#pragma once
// The thin bar over every page while the made-up person's folder is in use, with the way back
// to setup. It only draws and reacts; the sheet decides when it shows.

#include <QWidget>
#include <functional>

namespace velmor {

class VelmorDemoBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kWords = "This is Zazo, a made-up person. Nothing here is yours.";
    static constexpr const char* kBack = "Back to Setting Up";

    VelmorDemoBar(std::function<void()> back, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace velmor
