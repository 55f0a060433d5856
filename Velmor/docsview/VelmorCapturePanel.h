#pragma once
// The floating capture panel: a frameless window on top, 8 under the top bar of the island's
// screen, where the user writes an idea or something to file and sends it without leaving what
// they were doing. Escape closes it, and so does losing the keyboard; it closes by itself
// shortly after a save. The words belong to the capture model and stay while it is closed.

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

namespace velmor {

class VelmorActions;
class VelmorCaptureModel;
class VelmorRunLine;
class VelmorWordsBox;

class VelmorCapturePanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 520;
    static constexpr int kHeight = 230;

    struct Deps {
        VelmorCaptureModel* model = nullptr;  // required
        VelmorActions* actions = nullptr;     // required
        // Before each show: start the summary store, point the actions' after-run at the sheet.
        std::function<void()> beforeShow;
        // The area of the island's screen below its top bar.
        std::function<QRect()> screenArea;
        // Closes nothing itself: opens the Ideas page in the sheet and grows the island.
        std::function<void()> seeIdeas;
    };

    explicit VelmorCapturePanel(Deps services, QWidget* parent = nullptr);

    void showPanel();
    void closePanel();

    VelmorWordsBox* wordsBox() const { return m_words; }
    QLabel* status() const { return m_status; }
    QPushButton* seeIdeasButton() const { return m_seeIdeas; }

protected:
    void paintEvent(QPaintEvent*) override;
    void changeEvent(QEvent* e) override;

private:
    void refresh();

    Deps m_s;
    QPushButton* m_idea = nullptr;
    QPushButton* m_file = nullptr;
    VelmorWordsBox* m_words = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_tryAgain = nullptr;
    QPushButton* m_copy = nullptr;
    VelmorRunLine* m_runLine = nullptr;
    QPushButton* m_seeIdeas = nullptr;
};

}  // namespace velmor
