#pragma once
// One part of the user's life that is no project (home, career, people): its symbol and label,
// and the runner's words for it. Not a button.

#include <QString>
#include <QWidget>
#include <string>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorLifeCard : public QWidget {
    Q_OBJECT
public:
    explicit VelmorLifeCard(const VelmorForYou::Life& life, QWidget* parent = nullptr);

    // "house", "briefcase", "person.2" for the three known domains (exact case), else "circle".
    static QString symbol(const std::string& domain);
    // The domain with its first character upper-cased.
    static std::string label(const std::string& domain);

protected:
    void paintEvent(QPaintEvent*) override;
};

}  // namespace velmor
