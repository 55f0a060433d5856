#pragma once
// The panel through which the person connects Claude Code to Velmor: whether Velmor's hook is in
// Claude Code's settings file, the exact change as a line diff before anything is written, install
// or cancel, putting the previous file back, taking Tirvak's lines out, and moving aside skills
// whose names clash with the engine's. It decides nothing: it shows what the installer publishes
// and calls its operations. Main thread only.

#include <QPointer>
#include <QWidget>

class QVBoxLayout;

namespace velmor {

class HookInstaller;

class HookInstallerView : public QWidget {
    Q_OBJECT

public:
    explicit HookInstallerView(HookInstaller& install, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    QWidget* buildContent();
    QWidget* buildTirvakWarning();
    QWidget* buildActionRow();
    QWidget* buildPreview();
    QWidget* buildStartMode();
    QWidget* buildClashes();
    void showWhatWouldMove();

    HookInstaller& m_install;
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_content;
};

}  // namespace velmor
