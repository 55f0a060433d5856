#pragma once
// The card for starting a new piece of background work: the folder it is for, the words, what
// the helper said about the folder, the card's problem, and the Start and Not now buttons.
// Escape anywhere in the card closes it. The field is kept across redraws so typing and focus
// survive; the rest follows the model.

#include <QWidget>
#include <functional>
#include <string>

#include "shared/work/WorkPlanWire.h"

class QHBoxLayout;
class QLabel;

namespace velmor {

class VelmorWork;
class VelmorWorkDraft;
class VelmorWorkField;

class VelmorWorkStartCard : public QWidget {
    Q_OBJECT
public:
    VelmorWorkStartCard(VelmorWork& work, VelmorWorkDraft& draft, std::function<void()> pickProject,
                        QWidget* parent = nullptr);

    void refresh();
    // "Start in a copy" when the plan's way is copy, else "Start".
    static std::string startTitle(const std::optional<WorkPlanWire>& plan);

    VelmorWorkField* field() const { return m_field; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* problemLabel() const { return m_problem; }
    QWidget* startButton() const { return m_start; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    VelmorWork& m_work;
    VelmorWorkDraft& m_draft;
    std::function<void()> m_pick;
    QHBoxLayout* m_header = nullptr;
    QLabel* m_in = nullptr;
    QLabel* m_folder = nullptr;
    QWidget* m_folderLink = nullptr;
    VelmorWorkField* m_field = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_problem = nullptr;
    QHBoxLayout* m_buttons = nullptr;
    QLabel* m_starting = nullptr;
    QWidget* m_start = nullptr;
    QWidget* m_notNow = nullptr;
};

}  // namespace velmor
