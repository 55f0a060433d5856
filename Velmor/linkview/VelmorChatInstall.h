#pragma once
// The helper install prompt as shown on the chat page and the Today page's runner notice: title,
// explanation, the install button with the show-files link, the last install's problem in amber,
// and "check again". Main thread only.

#include <QWidget>
#include <memory>

#include "Velmor/link/HelperInstallPrompt.h"

class QLabel;

namespace velmor {

class VelmorChatInstall : public QWidget {
    Q_OBJECT

public:
    VelmorChatInstall(bool outdated, std::shared_ptr<HelperInstallSeam> seam, QWidget* parent = nullptr);

    HelperInstallPrompt& prompt() { return *m_prompt; }

private:
    void showProblem();

    HelperInstallPrompt* m_prompt;
    QLabel* m_problem = nullptr;
};

}  // namespace velmor
