#pragma once
// An open AskUserQuestion: each question with its options, picked by click, and a send button
// that is enabled once every question has a pick. There is no free-text answer.

#include <QWidget>
#include <string>
#include <vector>

#include "Velmor/island/IslandBoardRecords.h"
#include "Velmor/island/IslandContext.h"

class QPushButton;

namespace velmor {

class IslandOptionRow;

class VelmorQuestionCard : public QWidget {
    Q_OBJECT
public:
    VelmorQuestionCard(BoardQuestion question, const IslandContext& context, QWidget* parent = nullptr);

    const std::vector<std::vector<std::string>>& picks() const { return m_picks; }
    // The option row for question `index` and option `label`, or none.
    IslandOptionRow* optionButton(std::size_t index, const std::string& label) const;
    QPushButton* sendButton() const { return m_send; }
    QPushButton* terminalButton() const { return m_terminal; }

private:
    void pickOption(std::size_t index, const std::string& label);
    void refresh();
    void fitScroll();

    BoardQuestion m_question;
    IslandContext m_context;
    std::vector<std::vector<std::string>> m_picks;
    std::vector<std::vector<std::pair<std::string, IslandOptionRow*>>> m_options;
    QPushButton* m_send = nullptr;
    QWidget* m_inner = nullptr;
    QWidget* m_scroll = nullptr;
    QPushButton* m_terminal = nullptr;
};

}  // namespace velmor
