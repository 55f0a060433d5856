#pragma once
// Background work in the chat composer: the quiet-work warning, the start card and the list of
// pieces, all over the one VelmorWork model and the shared draft. It takes no room unless the
// card is open, there are pieces, some went quiet or the record is damaged. Redraws are put on
// the event loop, so a link whose click changes the model is never deleted in its own click.
// Main thread.

#include <QWidget>
#include <functional>
#include <string>

namespace velmor {

class VelmorWork;
class VelmorWorkDraft;
class VelmorWorkStartCard;

class VelmorWorkStrip : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::function<void()> pickProject;  // a folder panel, then VelmorWork::choose
        std::function<void(const std::string& path)> reveal;
        std::function<double()> now;  // seconds since 1970; the system clock when empty
    };

    VelmorWorkStrip(VelmorWork& work, VelmorWorkDraft& draft, Deps services, QWidget* parent = nullptr);

    // Whether the strip shows at all.
    static bool shows(const VelmorWork& work);
    void redraw();

    VelmorWorkStartCard* startCard() const { return m_card; }
    QWidget* quietLine() const { return m_quiet; }
    QWidget* list() const { return m_list; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void scheduleRedraw();

    VelmorWork& m_work;
    VelmorWorkDraft& m_draft;
    Deps m_s;
    bool m_pending = false;
    QWidget* m_quiet = nullptr;
    VelmorWorkStartCard* m_card = nullptr;
    QWidget* m_list = nullptr;
};

}  // namespace velmor
