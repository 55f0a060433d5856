#pragma once
// The one card the island shows for the sessions board: the first helper permission card, else
// the waiting approval, else the open question, else the note, else the finished notice. It
// follows the board by itself and keeps a card's widget while that card stays the same.

#include <QPointer>
#include <QWidget>
#include <string>
#include <vector>

#include "Velmor/island/BoardCardModel.h"
#include "Velmor/island/IslandContext.h"

class QVBoxLayout;

namespace velmor {

class VelmorBoardCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 620;

    explicit VelmorBoardCard(const IslandContext& context, QWidget* parent = nullptr);
    ~VelmorBoardCard() override;

    BoardCardModel::Shown shown() const { return m_shown; }
    QWidget* content() const { return m_content; }
    // Re-reads the board; called on every change of its cards.
    void refresh();

signals:
    void contentChanged();

private:
    std::string identity() const;
    void refreshOnce();
    QWidget* build();

    IslandContext m_context;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_content = nullptr;
    // Replaced contents waiting for their deferred delete: they read the island's context, so
    // they go no later than this card.
    std::vector<QPointer<QWidget>> m_retired;
    BoardCardModel::Shown m_shown = BoardCardModel::Shown::Nothing;
    std::string m_identity;
    bool m_refreshing = false;
    bool m_refreshAgain = false;
};

}  // namespace velmor
