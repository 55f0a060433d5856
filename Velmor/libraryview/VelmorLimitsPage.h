#pragma once
// What Velmor cannot do: a fixed, read-only page of sentences, shown as a sheet by the chat's
// limits line and by settings; "Done" closes it.

#include <QWidget>
#include <functional>

namespace velmor {

class VelmorSheetModel;

class VelmorLimitsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimum = 480;
    static constexpr int kMaxContent = 700;

    // `index` is the page index its scroll position is kept under; -1 keeps none.
    VelmorLimitsPage(VelmorSheetModel& model, std::function<void()> dismiss, int index = -1,
                     QWidget* parent = nullptr);

    // Shows a fresh page over the whole of `host`, as a sheet: it follows the host's size and
    // "Done" removes it. The chat's limits line and the settings page present it this way.
    static VelmorLimitsPage* present(QWidget* host, VelmorSheetModel& model, int index = -1);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmor
