#include "Velmor/ui/VelmorPanels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QPointer>
#include <QSortFilterProxyModel>

#include "Velmor/core/AppLog.h"

namespace velmor {
namespace {

std::function<void(bool, const std::string&)>& stepAsideFn() {
    static std::function<void(bool, const std::string&)> fn;
    return fn;
}

QPointer<QDialog>& running() {
    static QPointer<QDialog> panel;
    return panel;
}

// Greys out what the filter refuses (folders stay enterable).
class FilterProxy : public QSortFilterProxyModel {
public:
    explicit FilterProxy(std::shared_ptr<PanelFilter> filter) : m_filter(std::move(filter)) {}
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = QSortFilterProxyModel::flags(index);
        auto* fs = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!fs || !m_filter) return f;
        const std::string path = fs->filePath(mapToSource(index)).toStdString();
        if (!m_filter->allowed(path)) f &= ~Qt::ItemIsEnabled;
        return f;
    }

private:
    std::shared_ptr<PanelFilter> m_filter;
};

}  // namespace

std::shared_ptr<PanelFilter>& VelmorPanels::filter() {
    static std::shared_ptr<PanelFilter> current;
    return current;
}

void VelmorPanels::setStepAside(std::function<void(bool, const std::string&)> stepAside) {
    stepAsideFn() = std::move(stepAside);
}

bool VelmorPanels::panelUp() {
    return running() || QApplication::activeModalWidget() != nullptr;
}

QDialog* VelmorPanels::current() {
    return running();
}

std::optional<std::vector<std::string>> VelmorPanels::run(const PanelRequest& request) {
    // The request's own filter, unless a panel is up (that one keeps its filter).
    if (request.allowed && !panelUp()) filter() = std::make_shared<PanelFilter>(request.allowed);
    QFileDialog dialog;
    dialog.setObjectName(request.kind == PanelRequest::Kind::Save ? "savePanel" : "openPanel");
    // The dialog has no message area: the message stands in the title bar.
    const std::string title = !request.message.empty() ? request.message : request.title;
    dialog.setWindowTitle(QString::fromStdString(title.empty() ? "Velmor" : title));
    dialog.setDirectory(QString::fromStdString(request.startDir));
    if (!request.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    if (request.kind == PanelRequest::Kind::Save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(request.chooseFolders ? QFileDialog::Directory : QFileDialog::AnyFile);
    } else if (request.chooseFolders && !request.chooseFiles) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    } else {
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!request.canCreateFolders && request.kind == PanelRequest::Kind::Open)
        dialog.setOption(QFileDialog::ReadOnly, true);
    // Several folders at once need the dialog's own list view with extended selection.
    if (request.multiple && request.chooseFolders) {
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        for (auto* view : dialog.findChildren<QAbstractItemView*>()) {
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    return run(dialog);
}

std::optional<std::vector<std::string>> VelmorPanels::run(QFileDialog& dialog) {
    if (panelUp()) {
        appendAppLog("Velmor: a panel is already up; another was not opened");
        return std::nullopt;
    }
    running() = &dialog;
    std::shared_ptr<PanelFilter> filter = VelmorPanels::filter();
    if (filter) {
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setProxyModel(new FilterProxy(filter));
    }
    if (stepAsideFn()) stepAsideFn()(true, "panel");
    // Not application-modal: the status menu (and its Quit) must keep working while it is up.
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    dialog.setWindowModality(Qt::NonModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    if (dialog.isVisible()) loop.exec();
    const int response = dialog.result();
    std::optional<std::vector<std::string>> answer;
    if (response == QDialog::Accepted) {
        std::vector<std::string> picks;
        for (const QString& f : dialog.selectedFiles()) {
            const std::string path = f.toStdString();
            // Checked again: the greyed-out items can still be typed into the name field.
            if (!filter || filter->allowed(path)) picks.push_back(path);
        }
        if (dialog.acceptMode() == QFileDialog::AcceptSave) {
            if (!picks.empty()) answer = std::vector<std::string>{picks.front()};
        } else {
            answer = std::move(picks);
        }
    }
    VelmorPanels::filter().reset();
    running() = nullptr;
    if (stepAsideFn()) stepAsideFn()(false, "panel");
    return answer;
}

}  // namespace velmor
