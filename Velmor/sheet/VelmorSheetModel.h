#pragma once
// The one model behind the page sheet: a history of locations with a current position, the
// current document loaded (or a problem line saying why not), and the Shown record the sheet
// view draws, with the direction of travel, the block to scroll to, a flashing block and a short
// toast. Every page or document opens through it. Main thread only.

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/docs/VelmorDoc.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/sheet/SheetRoots.h"
#include "Velmor/sheet/VelmorDocRef.h"
#include "Velmor/sheet/VelmorLocation.h"

namespace velmor {

class VelmorPageVisits;

class VelmorSheetModel : public QObject {
    Q_OBJECT
public:
    struct Shown {
        long long token = 0;
        int index = -1;
        std::optional<VelmorLocation> location;
        std::optional<VelmorDoc> doc;
        std::optional<std::string> problem;
        std::optional<VelmorPlaces::Place> allow;
        std::optional<int> scrollTarget;
        std::optional<VelmorLocation> from;
    };

    struct Deps {
        SheetRoots roots;
        // The page visits told of every load; none in tests that do not look.
        VelmorPageVisits* visits = nullptr;
        // Puts a text on the clipboard.
        std::function<void(const std::string&)> copy;
        // Hands the file to the desktop's app for it; `refused` is called later when no app took it.
        std::function<void(const std::string& path, std::function<void()> refused)> openFile;
        // Parses a document; the Markdown reader with code spans linked to files of its root when empty,
        // which is what the application wants: empty on purpose there.
        std::function<VelmorDoc(const std::string& text, const VelmorDocRef& ref)> parser;
        std::function<void(const std::string&)> log;
        // The Settings page was shown without a document.
        std::function<void()> settingsVisited;
        int toastMs = 2500;
        int flashMs = 1800;
    };

    explicit VelmorSheetModel(Deps services, QObject* parent = nullptr);

    // When present it stands for the data folder wherever the sheet needs it.
    std::optional<std::string> velmorRootOverride;

    const std::vector<VelmorLocation>& history() const { return m_history; }
    int index() const { return m_index; }
    const std::optional<VelmorDoc>& doc() const { return m_doc; }
    const std::optional<std::string>& problem() const { return m_problem; }
    const std::optional<VelmorPlaces::Place>& allow() const { return m_allow; }
    const Shown& shown() const { return m_shown; }
    double direction() const { return m_direction; }
    const std::optional<int>& highlight() const { return m_highlight; }
    const std::optional<std::string>& toast() const { return m_toast; }
    bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool on) { m_onScreen = on; }
    // Remembered scroll offsets per history position.
    std::map<int, double>& offsets() { return m_offsets; }

    std::optional<VelmorLocation> current() const;
    bool canGoForward() const { return m_index + 1 < static_cast<int>(m_history.size()); }
    std::optional<std::string> dataRoot() const;

    void start();
    void show(VelmorPage page);
    // A task's story page, on the Today page; nothing changes when it is already shown.
    void showTask(const std::string& id);
    void showToast(const std::string& text);
    void showPages();
    void open(const VelmorDocRef& ref, std::optional<int> line = std::nullopt,
              std::optional<VelmorPage> page = std::nullopt);
    void back();
    void forward();
    void follow(const std::string& link, const VelmorDocRef& from, VelmorPage page);
    // True when the file was handed to the desktop; a toast says so when no app takes it, then or
    // later.
    bool openInEditor();
    static constexpr const char* kNoEditor = "No app on this computer opens Markdown files.";
    static constexpr const char* kNoFolder = "Velmor has no folder yet: choose it from Velmor's menu.";
    void load(double direction);
    VelmorDoc parse(const std::string& text, const VelmorDocRef& ref) const;
    void copy(const std::string& text) const;

    std::optional<std::string> url(const VelmorDocRef& ref) const;
    bool exists(const VelmorDocRef& ref) const;
    std::optional<std::string> root(const VelmorDocRef& ref) const;
    static std::vector<std::string> list(const std::string& folder, const std::optional<std::string>& root);
    static bool isRepoName(const std::string& name);

    // The reference for a link or path text, against this model's roots.
    VelmorDocRef resolving(const std::string& text, const std::string& home) const;

signals:
    void historyChanged();
    void shownChanged();
    void toastChanged();
    void highlightChanged();

private:
    void push(VelmorLocation location);
    void flash(int block);
    void publish(Shown shown);
    SheetRoots rootsWithOverride() const;

    Deps m_services;
    std::vector<VelmorLocation> m_history;
    int m_index = -1;
    std::optional<VelmorDoc> m_doc;
    std::optional<std::string> m_problem;
    std::optional<VelmorPlaces::Place> m_allow;
    Shown m_shown;
    double m_direction = 1.0;
    std::optional<int> m_highlight;
    std::optional<std::string> m_toast;
    bool m_onScreen = false;
    std::map<int, double> m_offsets;
    QTimer m_toastTimer;
    QTimer m_flashTimer;
    std::optional<Shown> m_pending;
};

}  // namespace velmor
