/*
 * Wires the capture model to the runner, the chat thread and the clipboard, and the panel to that
 * model. newIdea() is the only way in: the first call builds both objects, and later calls reuse
 * them, so the `actions` of the first call are the ones kept and must outlive them.
 */
#include "Velmor/shell/ShellCapture.h"

#include <QClipboard>
#include <QGuiApplication>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/docs/VelmorCaptureModel.h"
#include "Velmor/docsview/VelmorCapturePanel.h"
#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

ShellCapture::ShellCapture(Deps deps) : m_deps(std::move(deps)) {}

// Defined here, where the model and panel types are complete, as unique_ptr needs. The panel is
// declared after the model, so it is destroyed first, while the model it points to still exists.
ShellCapture::~ShellCapture() = default;

void ShellCapture::newIdea(VelmorActions& actions) {
    if (!m_model) {
        m_model = std::make_unique<VelmorCaptureModel>(VelmorCaptureModel::Deps{
            .actions = &actions,
            .takes = [runner = &m_deps.runner](const std::string& verb) { return runner->takes(verb); },
            .capture =
                [thread = &m_deps.thread](const std::string& text, const std::string& hint,
                                          std::function<void(VelmorCaptureModel::Saved)> done) {
                    // Only the Saved case counts as success; every other result passes on false
                    // with its line.
                    thread->capture(text, hint, [done](VelmorThread::CaptureResult result) {
                        done({result.c == VelmorThread::CaptureCase::Saved, result.line});
                    });
                },
            .copy =
                [](const std::string& text) {
                    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
                },
            .clock = &m_deps.clock,
        });
    }
    if (!m_panel) {
        m_panel =
            std::make_unique<VelmorCapturePanel>(VelmorCapturePanel::Deps{.model = m_model.get(),
                                                                          .actions = &actions,
                                                                          .beforeShow = m_deps.startSoon,
                                                                          .screenArea = m_deps.screenArea,
                                                                          .seeIdeas = m_deps.seeIdeas});
        m_panel->setObjectName("capturePanel");
    }
    // The kind is set at each call, before the panel shows, so the panel opens on Idea whatever
    // kind was chosen last.
    m_model->setKind(VelmorActions::Verb::Idea);
    m_panel->showPanel();
}

}  // namespace velmor
