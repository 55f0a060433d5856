#include "Velmor/shell/ShellCapture.h"

#include <QClipboard>
#include <QGuiApplication>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/docs/VelmorCaptureModel.h"
#include "Velmor/docsview/VelmorCapturePanel.h"
#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

ShellCapture::ShellCapture(Deps deps) : m_deps(std::move(deps)) {}

ShellCapture::~ShellCapture() = default;

void ShellCapture::newIdea(VelmorActions& actions) {
    if (!m_model) {
        VelmorCaptureModel::Deps d;
        d.actions = &actions;
        d.takes = [runner = &m_deps.runner](const std::string& verb) { return runner->takes(verb); };
        d.capture = [thread = &m_deps.thread](const std::string& text, const std::string& hint,
                                              std::function<void(VelmorCaptureModel::Saved)> done) {
            thread->capture(text, hint, [done](VelmorThread::CaptureResult result) {
                done({result.c == VelmorThread::CaptureCase::Saved, result.line});
            });
        };
        d.copy = [](const std::string& text) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        };
        d.clock = &m_deps.clock;
        m_model = std::make_unique<VelmorCaptureModel>(std::move(d));
    }
    if (!m_panel) {
        VelmorCapturePanel::Deps s;
        s.model = m_model.get();
        s.actions = &actions;
        s.beforeShow = m_deps.startSoon;
        s.screenArea = m_deps.screenArea;
        s.seeIdeas = m_deps.seeIdeas;
        m_panel = std::make_unique<VelmorCapturePanel>(std::move(s));
        m_panel->setObjectName("capturePanel");
    }
    m_model->setKind(VelmorActions::Verb::Idea);
    m_panel->showPanel();
}

}  // namespace velmor
