#pragma once
// The petit island's count of things waiting (the summary store's needs plus the board's) and the
// ring of the store's ring decision, in the island's right ear.

#include <QWidget>

#include "Velmor/island/IslandContext.h"

namespace velmor {

class IslandCompactCount : public QWidget {
    Q_OBJECT
public:
    explicit IslandCompactCount(const IslandContext& context, QWidget* parent = nullptr);

    int total() const;
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    IslandContext m_context;
    bool m_started = false;
};

}  // namespace velmor
