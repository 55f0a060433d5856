#include "Velmor/ui/VelmorPanels.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "Velmor/core/AppLog.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "platform/filechooser/DesktopFileChooser.h"
#include "platform/panelhints/WindowKind.h"

namespace velmor {
namespace {

std::function<void(bool, const std::string&)>& stepAsideFn() {
    static std::function<void(bool, const std::string&)> fn;
    return fn;
}

// Follows the application's windows being shown and hidden; while one that counts is up, the
// island is stepped aside.
class WindowWatch : public QObject {
public:
    bool eventFilter(QObject* object, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::Show && type != QEvent::Hide) return false;
        if (!object->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(object);
        if (!widget->isWindow()) return false;
        if (type == QEvent::Show) {
            // Judged once control is back in the event loop: a widget shown before its parent took
            // it, or shown and hidden again in one pass, never reaches the screen as a window.
            m_shown.push_back(widget);
            if (m_shown.size() == 1) QTimer::singleShot(0, this, &WindowWatch::judgeShown);
        } else {
            remove(widget);
        }
        return false;
    }

private:
    static bool counts(QWidget* window) {
        if (window->property(VelmorPanels::kAboveTheIsland).toBool()) return false;
        // The window manager's view where there is one (a tray icon is only told apart there).
        const std::optional<WindowKind> seen = readWindowKind(window->windowHandle());
        return stepsIslandAside(seen ? *seen : qtKind(window));
    }

    static WindowKind qtKind(const QWidget* window) {
        WindowKind kind;
        switch (window->windowType()) {
            case Qt::Dialog:
            case Qt::Sheet:
                kind.type = WindowKind::Type::Dialog;
                break;
            case Qt::Tool:
                kind.type = WindowKind::Type::Utility;
                break;
            case Qt::Popup:
                kind.type = WindowKind::Type::Menu;
                break;
            case Qt::ToolTip:
                kind.type = WindowKind::Type::Tooltip;
                break;
            case Qt::SplashScreen:
                kind.type = WindowKind::Type::Splash;
                break;
            case Qt::Desktop:
                kind.type = WindowKind::Type::Desktop;
                break;
            default:
                break;
        }
        kind.overrideRedirect = window->windowFlags().testFlag(Qt::BypassWindowManagerHint);
        kind.fullScreen = window->isFullScreen();
        kind.hidden = window->isMinimized();
        return kind;
    }

    void judgeShown() {
        const std::vector<QPointer<QWidget>> shown = std::move(m_shown);
        m_shown.clear();
        for (const QPointer<QWidget>& w : shown) {
            if (w && w->isWindow() && w->isVisible() && counts(w)) add(w);
        }
    }

    void add(QWidget* window) {
        if (std::find(m_up.begin(), m_up.end(), window) != m_up.end()) return;
        const bool first = m_up.empty();
        m_up.push_back(window);
        connect(window, &QObject::destroyed, this, &WindowWatch::remove, Qt::UniqueConnection);
        if (first) step(true);
    }

    void remove(QObject* window) {
        auto it = std::find(m_up.begin(), m_up.end(), window);
        if (it == m_up.end()) return;
        m_up.erase(it);
        if (m_up.empty()) step(false);
    }

    void step(bool on);

    std::vector<QObject*> m_up;              // compared only, never dereferenced
    std::vector<QPointer<QWidget>> m_shown;  // shown since the last pass, to be judged
};

WindowWatch*& watch() {
    static WindowWatch* w = nullptr;
    return w;
}

QPointer<QDialog>& running() {
    static QPointer<QDialog> panel;
    return panel;
}

std::unique_ptr<DesktopFileChooser>& desktopChooser() {
    static std::unique_ptr<DesktopFileChooser> chooser;
    return chooser;
}

bool& desktopUp() {
    static bool up = false;
    return up;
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

// A save panel whose answer is a folder that may not exist yet: the name typed, in the folder
// shown. A name of an existing folder is answered too (the caller decides what an existing one
// means) instead of opening it, and an empty name answers nothing: Return on a folder alone must
// not pick that folder.
class VelmorNewFolderDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    void accept() override {
        const auto* name = findChild<QLineEdit*>("fileNameEdit");
        if (!name || name->text().trimmed().isEmpty()) return;
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return;
        QDialog::accept();
    }
};

// The request's question as the first line of the dialog itself: a window manager cuts a long
// title, and without one no title shows at all. The dialog's own widgets are needed for that.
void showMessage(QFileDialog& dialog, const std::string& message) {
    if (message.empty()) return;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (!grid) return;
    // In the dialog's own font and colour, as the rest of it.
    auto* line =
        inkLabel(QString::fromStdString(message), dialog.font(), dialog.palette().color(QPalette::WindowText),
                 InkLabel{.wrap = true, .yields = true, .name = "panelMessage"}, &dialog);
    // Every row moves down by one to make room at the top; the items are moved, not retired.
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    for (int i = 0; i < grid->count(); ++i) {
        Placed p{grid->itemAt(i), 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        placed.push_back(p);
    }
    std::vector<int> stretch;
    for (int r = 0; r < grid->rowCount(); ++r) stretch.push_back(grid->rowStretch(r));
    while (grid->count() > 0) grid->takeAt(0);
    for (const Placed& p : placed)
        grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns, p.item->alignment());
    for (int r = 0; r < static_cast<int>(stretch.size()); ++r) grid->setRowStretch(r + 1, stretch[r]);
    grid->setRowStretch(0, 0);
    grid->addWidget(line, 0, 0, 1, std::max(1, grid->columnCount()));
}

QPoint besideDialog(const QRect& free, const QSize& size, const std::optional<QRect>& dialog);

// The desktop's dialog has no room for the request's sentence, so while it is up the sentence
// stands in a note of ours beside it: above the dialog where there is room, else below or to a
// side, at the top of the screen until the dialog is seen. Not managed by the window manager (it
// would keep an inactive application's small window hidden) and never takes the focus.
class DesktopDialogNote : public QWidget {
public:
    DesktopDialogNote(const QString& message, std::function<std::optional<QRect>()> dialogPlace)
        : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
          m_dialogPlace(std::move(dialogPlace)) {
        setObjectName("panelNote");
        setProperty(VelmorPanels::kAboveTheIsland, true);
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Seen by nothing on screen; a test and a screen reader find the window by it.
        setWindowTitle(message);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        layout->addWidget(
            inkLabel(message, systemFont(12), VelmorInk::title(),
                     InkLabel{.wrap = true, .hugs = true, .maxWidth = 560, .name = "panelNoteText"}, this));
        // The dialog is another program's window: it appears a moment after the call, and may move.
        connect(&m_follow, &QTimer::timeout, this, &DesktopDialogNote::follow);
        m_follow.start(200);
    }

    void showBeside() {
        adjustSize();
        follow();
        show();
        raise();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), VelmorInk::panel());
        p.setPen(VelmorInk::panelEdge());
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }

private:
    void follow() {
        const std::optional<QRect> dialog = m_dialogPlace ? m_dialogPlace() : std::nullopt;
        QScreen* screen = dialog ? QGuiApplication::screenAt(dialog->center()) : nullptr;
        if (!screen) screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (!screen) return;
        const QPoint at = besideDialog(screen->availableGeometry(), size(), dialog);
        if (at != pos()) move(at);
        if (isVisible()) raise();
    }

    std::function<std::optional<QRect>()> m_dialogPlace;
    QTimer m_follow;
};

// Where a note of `size` stands in `free` beside `dialog` without covering it: above, below, left,
// right, the first with room; the top of `free` where there is none or no dialog is known.
QPoint besideDialog(const QRect& free, const QSize& size, const std::optional<QRect>& dialog) {
    constexpr int gap = 8;
    const auto centredX = [&](int x) {
        return std::clamp(x - size.width() / 2, free.left(),
                          std::max(free.left(), free.right() + 1 - size.width()));
    };
    const auto centredY = [&](int y) {
        return std::clamp(y - size.height() / 2, free.top(),
                          std::max(free.top(), free.bottom() + 1 - size.height()));
    };
    const QPoint top(centredX(free.center().x()), free.top() + gap);
    if (!dialog) return top;
    const QRect d = *dialog;
    if (d.top() - free.top() >= size.height() + 2 * gap)
        return {centredX(d.center().x()), d.top() - gap - size.height()};
    if (free.bottom() - d.bottom() >= size.height() + 2 * gap)
        return {centredX(d.center().x()), d.bottom() + 1 + gap};
    if (d.left() - free.left() >= size.width() + 2 * gap)
        return {d.left() - gap - size.width(), centredY(d.center().y())};
    if (free.right() - d.right() >= size.width() + 2 * gap)
        return {d.right() + 1 + gap, centredY(d.center().y())};
    return top;
}

// A few words in the title bar, which a window manager cuts; the question stands in the dialog.
std::string windowTitle(const PanelRequest& request) {
    if (!request.title.empty()) return request.title;
    if (request.kind == PanelRequest::Kind::Save) return "Save";
    if (request.chooseFolders && !request.chooseFiles)
        return request.multiple ? "Choose Folders" : "Choose a Folder";
    return request.multiple ? "Choose Files" : "Choose a File";
}

}  // namespace

std::shared_ptr<PanelFilter>& VelmorPanels::filter() {
    static std::shared_ptr<PanelFilter> current;
    return current;
}

void WindowWatch::step(bool on) {
    if (stepAsideFn()) stepAsideFn()(on, "window");
}

void VelmorPanels::setStepAside(std::function<void(bool, const std::string&)> stepAside) {
    if (watch()) {
        // Whoever took the switch away is past caring where the island is.
        qApp->removeEventFilter(watch());
        delete watch();
        watch() = nullptr;
    }
    stepAsideFn() = std::move(stepAside);
    if (stepAsideFn() && qApp) {
        watch() = new WindowWatch;
        qApp->installEventFilter(watch());
    }
}

bool VelmorPanels::panelUp() {
    return running() || desktopUp() || QApplication::activeModalWidget() != nullptr;
}

void VelmorPanels::setDesktopChooser(std::unique_ptr<DesktopFileChooser> chooser) {
    desktopChooser() = std::move(chooser);
}

std::optional<std::vector<std::string>> VelmorPanels::runDesktop(const PanelRequest& request, bool& handled) {
    handled = false;
    DesktopFileChooser* chooser = desktopChooser().get();
    if (!chooser || request.allowed || !chooser->available()) return std::nullopt;
    // An instruction to answer where the panel opens is wrong in a dialog that opens elsewhere.
    if (request.startsThere && request.kind == PanelRequest::Kind::Open && !request.startDir.empty() &&
        !chooser->opensInFolder())
        return std::nullopt;
    DesktopFileChooser::Ask ask{
        .save = request.kind == PanelRequest::Kind::Save,
        .title = QString::fromStdString(windowTitle(request)),
        .acceptLabel = QString::fromStdString(request.prompt),
        .folder = QString::fromStdString(request.startDir),
        .name = QString::fromStdString(request.name),
        .directory = request.chooseFolders && !request.chooseFiles,
        .multiple = request.multiple,
    };
    // The desktop's dialog is another program's window, so the island steps aside by hand.
    desktopUp() = true;
    if (stepAsideFn()) stepAsideFn()(true, "window");
    std::unique_ptr<DesktopDialogNote> note;
    if (!request.message.empty()) {
        note = std::make_unique<DesktopDialogNote>(
            QString::fromStdString(request.message),
            [chooser, title = ask.title] { return chooser->dialogPlace(title); });
        note->showBeside();
    }
    const DesktopFileChooser::Answer answer = chooser->choose(ask);
    note.reset();
    if (stepAsideFn()) stepAsideFn()(false, "window");
    desktopUp() = false;
    if (answer.kind == DesktopFileChooser::Answer::Kind::Unavailable) {
        appendAppLog("Velmor: the desktop's file dialog did not answer; Velmor's own is shown");
        return std::nullopt;
    }
    handled = true;
    if (answer.kind == DesktopFileChooser::Answer::Kind::Cancelled) return std::nullopt;
    if (ask.save && answer.paths.size() > 1) return std::vector<std::string>{answer.paths.front()};
    return answer.paths;
}

QDialog* VelmorPanels::current() {
    return running();
}

std::optional<std::vector<std::string>> VelmorPanels::run(const PanelRequest& request) {
    // The request's own filter, unless a panel is up (that one keeps its filter).
    if (request.allowed && !panelUp()) filter() = std::make_shared<PanelFilter>(request.allowed);
    if (panelUp()) {
        appendAppLog("Velmor: a panel is already up; another was not opened");
        return std::nullopt;
    }
    bool handled = false;
    auto chosen = runDesktop(request, handled);
    if (handled) return chosen;
    if (request.kind == PanelRequest::Kind::Save && request.chooseFolders) return runNewFolder(request);
    QFileDialog dialog;
    dialog.setObjectName(request.kind == PanelRequest::Kind::Save ? "savePanel" : "openPanel");
    dialog.setWindowTitle(QString::fromStdString(windowTitle(request)));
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
    showMessage(dialog, request.message);
    return run(dialog);
}

std::optional<std::vector<std::string>> VelmorPanels::runNewFolder(const PanelRequest& request) {
    VelmorNewFolderDialog dialog;
    dialog.setObjectName("savePanel");
    dialog.setWindowTitle(QString::fromStdString(windowTitle(request)));
    // The dialog's own widgets: its name field is what answers, and it looks the same everywhere.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    dialog.setDirectory(QString::fromStdString(request.startDir));
    if (!request.prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(request.prompt));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Name"));
    if (!request.name.empty()) dialog.selectFile(QString::fromStdString(request.name));
    showMessage(dialog, request.message);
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
    return answer;
}

}  // namespace velmor
