#include "Velmor/ui/VelmorPanels.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <filesystem>

#include "platform/filechooser/FakeDesktopFileChooser.h"
#include "tests/gui/GuiLog.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class VelmorPanelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VelmorPanels::setStepAside(
            [this](bool on, const std::string& why) { steps.push_back((on ? "aside " : "back ") + why); });
        char tmpl[] = "/tmp/velmor-panels-XXXXXX";
        dir = ::mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/a");
        std::filesystem::create_directories(dir + "/b");
        // The dialogs keep their history in the user's settings: here, not in the real home's.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir + "/config"));
    }
    void TearDown() override {
        VelmorPanels::setStepAside({});
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
        std::filesystem::remove_all(dir);
    }
    std::vector<std::string> steps;
    std::string dir;
};

TEST_F(VelmorPanelsTest, CancelGivesNothingLeavesNoFilterAndBringsTheIslandBack) {
    VelmorPanels::filter() = std::make_shared<PanelFilter>([](const std::string&) { return false; });
    QFileDialog dialog;
    dialog.setDirectory(QString::fromStdString(dir));
    // A pass later than the panel's showing, once the island has stepped aside.
    QTimer::singleShot(0, &dialog, [&] { QTimer::singleShot(0, &dialog, &QDialog::reject); });
    EXPECT_FALSE(VelmorPanels::run(dialog));
    EXPECT_EQ(VelmorPanels::filter(), nullptr);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));
}

TEST_F(VelmorPanelsTest, AcceptedOpenPanelGivesItsPicksAndTheFilterChecksThemAgain) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setDirectory(QString::fromStdString(dir));
    QTimer::singleShot(0, &dialog, [&] {
        dialog.selectFile(QString::fromStdString(dir + "/a"));
        static_cast<QDialog&>(dialog).accept();
    });
    auto picks = VelmorPanels::run(dialog);
    ASSERT_TRUE(picks);
    ASSERT_EQ(picks->size(), 1u);
    EXPECT_EQ(picks->front(), dir + "/a");

    VelmorPanels::filter() =
        std::make_shared<PanelFilter>([](const std::string& p) { return p.ends_with("/b"); });
    QFileDialog filtered;
    filtered.setFileMode(QFileDialog::Directory);
    filtered.setDirectory(QString::fromStdString(dir));
    QTimer::singleShot(0, &filtered, [&] {
        filtered.selectFile(QString::fromStdString(dir + "/a"));
        static_cast<QDialog&>(filtered).accept();
    });
    picks = VelmorPanels::run(filtered);
    ASSERT_TRUE(picks);
    EXPECT_TRUE(picks->empty());
}

TEST_F(VelmorPanelsTest, ASecondPanelWhileOneIsUpIsRefused) {
    QFileDialog first;
    first.setDirectory(QString::fromStdString(dir));
    std::optional<std::vector<std::string>> second = std::vector<std::string>{"x"};
    QTimer::singleShot(0, &first, [&] {
        QTimer::singleShot(0, &first, [&] {
            PanelRequest request;
            request.startDir = dir;
            second = VelmorPanels::run(request);
            first.reject();
        });
    });
    VelmorPanels::run(first);
    EXPECT_FALSE(second);
    EXPECT_NE(test::appLogText().find("Velmor: a panel is already up; another was not opened"),
              std::string::npos);
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));
}

// The island is drawn above every window, so any other window of ours steps it aside while up:
// the island comes back only when the last one goes, and menus, tooltips, the tray icon, a
// minimised window and the windows that live beside the island never move it.
TEST_F(VelmorPanelsTest, EveryOtherWindowStepsTheIslandAsideWhileItIsUp) {
    QMessageBox question(QMessageBox::Question, "Install the helper", "Install it?",
                         QMessageBox::Yes | QMessageBox::Cancel);
    question.setTextFormat(Qt::PlainText);
    question.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window"}));

    QWidget tool(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    tool.show();  // a second window: the island is already aside
    QCoreApplication::processEvents();
    question.hide();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window"}));
    tool.hide();
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));

    steps.clear();
    QMenu menu;
    menu.addAction("Quit Velmor");
    menu.popup(QPoint(10, 10));
    QWidget beside(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    beside.setProperty(VelmorPanels::kAboveTheIsland, true);
    beside.show();
    QWidget child(&beside);
    child.show();
    // Made as Qt makes its own tray icon: the tray holds it, no window manager ever sees it.
    QWidget trayIcon(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    trayIcon.show();
    QWidget minimised;
    minimised.showMinimized();
    // Shown on its own for a moment, then placed in a window: it never stood as a window.
    QWidget placed;
    placed.show();
    placed.setParent(&beside);
    QCoreApplication::processEvents();
    menu.hide();
    beside.hide();
    EXPECT_TRUE(steps.empty());

    {
        auto* about = new QDialog;
        about->show();
        QCoreApplication::processEvents();
        delete about;  // closed by being deleted, never hidden first
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));

    steps.clear();
    VelmorPanels::setStepAside({});
    QDialog after;
    after.show();  // no switch, no watching
    QCoreApplication::processEvents();
    EXPECT_TRUE(steps.empty());
}

// The folder for a new Velmor folder is asked with a save panel: it opens where it is told (not
// where the program was started), with the suggested name typed in. The name answers whether or
// not such a folder exists, and an emptied name answers nothing.
TEST_F(VelmorPanelsTest, ANewFolderPanelAnswersTheTypedNameInTheFolderShown) {
    struct Case {
        std::string typed;
        std::optional<std::string> answer;
    };
    const Case cases[] = {
        {"", dir + "/Velmor"},  // the suggested name as it opened
        {"Notes", dir + "/Notes"},
        {"a", dir + "/a"},  // an existing folder is answered, not opened
        {dir + "/b/New", dir + "/b/New"},
        {"   ", std::nullopt},
    };
    for (const Case& c : cases) {
        PanelRequest request;
        request.kind = PanelRequest::Kind::Save;
        request.chooseFolders = true;
        request.canCreateFolders = true;
        request.startDir = dir;
        request.name = "Velmor";
        request.prompt = "Make Folder";
        std::string openedAt, nameShown;
        bool warned = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
            ASSERT_NE(dialog, nullptr);
            openedAt = dialog->directory().absolutePath().toStdString();
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_NE(name, nullptr);
            nameShown = name->text().toStdString();
            if (!c.typed.empty()) name->setText(QString::fromStdString(c.typed));
            // A message box over the panel ("Directory not found") is a refusal of the name.
            QTimer::singleShot(0, [&] {
                if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    warned = true;
                    box->reject();
                }
            });
            static_cast<QDialog*>(dialog)->accept();
            if (dialog->isVisible()) dialog->reject();
        });
        const auto picks = VelmorPanels::run(request);
        EXPECT_EQ(openedAt, dir) << c.typed;
        EXPECT_EQ(nameShown, "Velmor");
        EXPECT_FALSE(warned) << c.typed;
        if (!c.answer) {
            EXPECT_FALSE(picks) << c.typed;
            continue;
        }
        ASSERT_TRUE(picks) << c.typed;
        EXPECT_EQ(*picks, std::vector<std::string>{*c.answer}) << c.typed;
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// A request that says what may be picked greys out the rest and drops a refused pick.
TEST_F(VelmorPanelsTest, ARequestsOwnFilterGreysOutWhatItRefuses) {
    PanelRequest request;
    request.startDir = dir;
    request.chooseFolders = true;
    request.allowed = [](const std::string& p) { return !p.ends_with("/b"); };
    bool greyed = false, proxied = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
        ASSERT_TRUE(dialog);
        proxied = dialog->proxyModel() != nullptr;
        greyed = VelmorPanels::filter() && !VelmorPanels::filter()->allowed(dir + "/b") &&
                 VelmorPanels::filter()->allowed(dir + "/a");
        dialog->selectFile(QString::fromStdString(dir + "/b"));
        static_cast<QDialog*>(dialog)->accept();
    });
    auto picks = VelmorPanels::run(request);
    EXPECT_TRUE(proxied);
    EXPECT_TRUE(greyed);
    ASSERT_TRUE(picks);
    EXPECT_TRUE(picks->empty());
    EXPECT_EQ(VelmorPanels::filter(), nullptr);
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// The question a panel asks stands in the dialog itself, above the files, and the title bar holds a
// few words: a window manager cuts a long title bar, and without one no title shows at all. Open
// and new-folder panels alike.
TEST_F(VelmorPanelsTest, APanelsQuestionStandsInTheDialogAboveTheFiles) {
    const std::string question =
        "Choose the folders that hold your projects. Every project inside, new ones too, is seen.";
    for (const PanelRequest::Kind kind : {PanelRequest::Kind::Open, PanelRequest::Kind::Save}) {
        PanelRequest request;
        request.kind = kind;
        request.startDir = dir;
        request.message = question;
        request.multiple = kind == PanelRequest::Kind::Open;
        request.canCreateFolders = kind == PanelRequest::Kind::Save;
        std::string shown, title;
        bool visible = false, above = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle().toStdString();
            auto* line = dialog->findChild<QLabel*>("panelMessage");
            if (line) {
                shown = line->text().toStdString();
                visible = line->isVisible();
                const auto* files = dialog->findChild<QWidget*>("listView");
                above = files && line->mapTo(dialog, QPoint(0, line->height())).y() <=
                                     files->mapTo(dialog, QPoint(0, 0)).y();
            }
            dialog->reject();
        });
        EXPECT_FALSE(VelmorPanels::run(request));
        EXPECT_EQ(shown, question);
        EXPECT_TRUE(visible);
        EXPECT_TRUE(above);
        // A short title: the window manager cuts a long one.
        EXPECT_EQ(title, kind == PanelRequest::Kind::Open ? "Choose Folders" : "Save");
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Where the desktop offers its own dialog, a panel is the desktop's: a few words for its title,
// the request's button and folder. A request that greys out what it refuses keeps Qt's own dialog,
// and so does a desktop whose dialog does not answer.
TEST_F(VelmorPanelsTest, TheDesktopsDialogIsUsedWhereItAnswers) {
    auto owned = std::make_unique<FakeDesktopFileChooser>();
    FakeDesktopFileChooser* chooser = owned.get();
    VelmorPanels::setDesktopChooser(std::move(owned));
    PanelRequest request;
    request.title = "Folders of Projects";
    request.prompt = "Let Velmor See These";
    request.message =
        "Choose the folders that hold your projects. Every project inside, new ones too, is seen.";
    request.startDir = dir;
    request.multiple = true;

    chooser->answer = {DesktopFileChooser::Answer::Kind::Chosen, {dir + "/a", dir + "/b"}};
    EXPECT_EQ(VelmorPanels::run(request), (std::vector<std::string>{dir + "/a", dir + "/b"}));
    ASSERT_EQ(chooser->asked.size(), 1u);
    EXPECT_EQ(chooser->asked[0].title, "Folders of Projects");
    EXPECT_EQ(chooser->asked[0].acceptLabel, "Let Velmor See These");
    EXPECT_EQ(chooser->asked[0].folder.toStdString(), dir);
    EXPECT_TRUE(chooser->asked[0].directory && chooser->asked[0].multiple && !chooser->asked[0].save);
    // The desktop's dialog is not a window of ours, yet the island steps aside for it too.
    EXPECT_EQ(steps, (std::vector<std::string>{"aside window", "back window"}));
    EXPECT_FALSE(VelmorPanels::panelUp());

    chooser->answer = {DesktopFileChooser::Answer::Kind::Cancelled, {}};
    EXPECT_FALSE(VelmorPanels::run(request));
    EXPECT_EQ(chooser->asked.size(), 2u);

    // Qt's own dialog: for a filtered request, and when the desktop's does not answer.
    for (const bool filtered : {true, false}) {
        SCOPED_TRACE(filtered);
        PanelRequest other = request;
        if (filtered) other.allowed = [](const std::string&) { return true; };
        chooser->answer = {DesktopFileChooser::Answer::Kind::Unavailable, {}};
        const std::size_t before = chooser->asked.size();
        std::string title;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle().toStdString();
            dialog->reject();
        });
        EXPECT_FALSE(VelmorPanels::run(other));
        EXPECT_EQ(title, "Folders of Projects");
        EXPECT_EQ(chooser->asked.size(), before + (filtered ? 0 : 1));
    }
    chooser->present = false;
    QTimer::singleShot(0, [] {
        if (auto* dialog = VelmorPanels::current()) dialog->reject();
    });
    EXPECT_FALSE(VelmorPanels::run(request));
    EXPECT_EQ(chooser->asked.size(), 3u);
    VelmorPanels::setDesktopChooser(nullptr);
}

// The desktop's dialog has no room for the request's sentence: a note of ours shows it, as written,
// at the top of the screen while that dialog is up and is gone once it closes, whatever the answer.
// It steps nothing aside and covers not the middle, where the desktop opens its dialog.
TEST_F(VelmorPanelsTest, TheDesktopsDialogHasTheSentenceInANoteWhileItIsUp) {
    auto owned = std::make_unique<FakeDesktopFileChooser>();
    FakeDesktopFileChooser* chooser = owned.get();
    VelmorPanels::setDesktopChooser(std::move(owned));
    const auto notes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) n += w->objectName() == "panelNote";
        return n;
    };
    PanelRequest request;
    request.title = "Allow a Folder";
    request.prompt = "Allow";
    request.message = "Allow Velmor to see ~/<b>code</b>. Click Allow without changing folders.";
    request.startDir = dir;
    request.chooseFolders = true;
    request.chooseFiles = false;

    const struct {
        DesktopFileChooser::Answer::Kind kind;
        bool withMessage;
    } cases[] = {
        {DesktopFileChooser::Answer::Kind::Chosen, true},
        {DesktopFileChooser::Answer::Kind::Cancelled, true},
        {DesktopFileChooser::Answer::Kind::Unavailable, true},
        {DesktopFileChooser::Answer::Kind::Chosen, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind) * 10 + c.withMessage);
        PanelRequest asked = request;
        if (!c.withMessage) asked.message.clear();
        chooser->answer = {c.kind, {dir + "/a"}};
        steps.clear();
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        QRect place;
        int up = -1;
        std::string inside;
        chooser->whileUp = [&] {
            QCoreApplication::processEvents();
            up = notes();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != "panelNote" || !w->isVisible()) continue;
                auto* text = w->findChild<QLabel*>("panelNoteText");
                ASSERT_NE(text, nullptr);
                shown = text->text();
                format = text->textFormat();
                place = w->frameGeometry();
                EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
                EXPECT_FALSE(w->isActiveWindow());
            }
            // Only the desktop's dialog steps the island aside, not the note.
            EXPECT_EQ(steps, (std::vector<std::string>{"aside window"}));
            // Where the desktop's dialog does not answer, Qt's own shows the sentence itself.
            if (c.kind != DesktopFileChooser::Answer::Kind::Unavailable) return;
            QTimer::singleShot(0, [&] {
                auto* dialog = VelmorPanels::current();
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(notes(), 0);
                if (auto* line = dialog->findChild<QLabel*>("panelMessage"))
                    inside = line->text().toStdString();
                dialog->reject();
            });
        };
        const auto answer = VelmorPanels::run(asked);
        EXPECT_EQ(answer.has_value(), c.kind == DesktopFileChooser::Answer::Kind::Chosen);
        if (c.withMessage) {
            EXPECT_EQ(up, 1);
            EXPECT_EQ(shown.toStdString(), request.message);
            EXPECT_EQ(format, Qt::PlainText);
            const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_TRUE(screen.contains(place)) << place.x() << "," << place.y();
            EXPECT_FALSE(place.contains(screen.center()));
            EXPECT_LT(place.bottom(), screen.top() + screen.height() / 4);
        } else {
            EXPECT_EQ(up, 0);
        }
        if (c.kind == DesktopFileChooser::Answer::Kind::Unavailable) {
            EXPECT_EQ(inside, request.message);
        }
        // Gone with the dialog, not merely hidden.
        QCoreApplication::processEvents();
        EXPECT_EQ(notes(), 0);
    }
    VelmorPanels::setDesktopChooser(nullptr);
}

// The note stands beside the desktop's dialog, wherever the desktop put it, and follows it when it
// appears a moment after the call; only a dialog that leaves no room anywhere has the note over it,
// at the top of the screen.
TEST_F(VelmorPanelsTest, TheNoteStandsBesideTheDesktopsDialog) {
    auto owned = std::make_unique<FakeDesktopFileChooser>();
    FakeDesktopFileChooser* chooser = owned.get();
    VelmorPanels::setDesktopChooser(std::move(owned));
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint c = free.center();
    const struct {
        const char* where;
        QRect dialog;
        bool late;   // seen only after the note is up
        bool roomy;  // some side has room for the note
    } cases[] = {
        {"in the middle, seen late", QRect(c.x() - 200, c.y() - 150, 400, 300), true, true},
        {"at the top", QRect(free.left() + 40, free.top(), 500, free.height() * 2 / 3), false, true},
        {"full height", QRect(c.x() - 100, free.top(), 200, free.height()), false, true},
        {"the whole screen", free, false, false},
    };
    PanelRequest request;
    request.title = "Allow a Folder";
    request.message = "Allow Velmor to see ~/code. Click Allow without changing folders.";
    request.startDir = dir;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.where);
        chooser->answer = {DesktopFileChooser::Answer::Kind::Cancelled, {}};
        chooser->place.reset();
        if (!k.late) chooser->place = k.dialog;
        chooser->whileUp = [&] {
            QWidget* note = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == "panelNote" && w->isVisible()) note = w;
            ASSERT_NE(note, nullptr);
            if (k.late) {
                EXPECT_LE(note->y(), free.top() + 12);
                chooser->place = k.dialog;
            }
            if (k.roomy) {
                VELMOR_WAIT_TRUE(!note->frameGeometry().intersects(k.dialog), 2000);
            } else {
                EXPECT_LE(note->y(), free.top() + 12);
            }
            EXPECT_TRUE(free.contains(note->frameGeometry()));
        };
        EXPECT_FALSE(VelmorPanels::run(request));
    }
    VelmorPanels::setDesktopChooser(nullptr);
}

// "Click Allow without changing folders" is wrong in a desktop's dialog that opens elsewhere (an
// older portal ignores the folder of an open dialog): there Velmor's own dialog, opened in that
// folder with the sentence inside, is used.
TEST_F(VelmorPanelsTest, AnAnswerInTheFolderShownNeedsADialogThatOpensThere) {
    auto owned = std::make_unique<FakeDesktopFileChooser>();
    FakeDesktopFileChooser* chooser = owned.get();
    VelmorPanels::setDesktopChooser(std::move(owned));
    chooser->answer = {DesktopFileChooser::Answer::Kind::Cancelled, {}};
    const struct {
        bool startsThere, inFolder, desktops;
    } cases[] = {{true, false, false}, {true, true, true}, {false, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.startsThere) + std::to_string(c.inFolder));
        PanelRequest request;
        request.title = "Allow a Folder";
        request.message = "Allow Velmor to see ~/a. Click Allow without changing folders.";
        request.startDir = dir + "/a";
        request.startsThere = c.startsThere;
        chooser->inFolder = c.inFolder;
        const std::size_t before = chooser->asked.size();
        std::string folder;
        if (!c.desktops) {
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFileDialog*>(VelmorPanels::current());
                ASSERT_NE(dialog, nullptr);
                folder = dialog->directory().absolutePath().toStdString();
                EXPECT_NE(dialog->findChild<QLabel*>("panelMessage"), nullptr);
                dialog->reject();
            });
        }
        EXPECT_FALSE(VelmorPanels::run(request));
        EXPECT_EQ(chooser->asked.size(), before + (c.desktops ? 1 : 0));
        if (!c.desktops) {
            EXPECT_EQ(folder, dir + "/a");
        }
    }
    VelmorPanels::setDesktopChooser(nullptr);
}

}  // namespace
}  // namespace velmor
