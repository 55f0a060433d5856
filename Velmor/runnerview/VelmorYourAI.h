#pragma once
// The page where the person chooses the AI route the runner drives, sees whether each route is
// ready, and fixes what stands in the way: installing the coding agent, signing in, or keeping an
// API key in the desktop keyring. It holds only the key text being pasted, which is never stored
// or shown again; everything else comes from VelmorAI and VelmorModels.

#include <QWidget>
#include <functional>
#include <set>
#include <string>

#include "Velmor/runner/VelmorRoute.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QProgressBar;

namespace velmor {

class VelmorAI;
class VelmorModels;

class VelmorYourAI : public QWidget {
    Q_OBJECT
public:
    struct Options {
        bool compact = false;               // embedded in first-run setup
        std::function<bool()> helperReady;  // the runner is installed (the composer model's flag)
        // Settings page only: whether this showing is the first of the settings visit.
        std::function<bool()> firstShowOfVisit;
    };

    VelmorYourAI(VelmorAI& ai, VelmorModels& models, Options options, QWidget* parent = nullptr);

    // The word and dot colour name ("green", "amber", "red", "faint") of a route's check state;
    // absent state means no check yet.
    static std::pair<QString, QString> stateWord(const std::optional<std::string>& state);
    std::vector<VelmorRoute> shownRoutes() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    void rebuildRoutes();
    void refreshFix();
    void saveKey();

    VelmorAI& m_ai;
    VelmorModels& m_models;
    Options m_options;
    std::set<std::string> m_planned;  // install plans asked for while shown

    QWidget* m_helperNotice = nullptr;
    QWidget* m_routes = nullptr;
    QVBoxLayout* m_routesLayout = nullptr;
    QLabel* m_coming = nullptr;
    // Fix area
    QLabel* m_checkLine = nullptr;
    QWidget* m_installGuide = nullptr;
    QLabel* m_installCommand = nullptr;
    QLabel* m_updateCommand = nullptr;
    QWidget* m_signInGuide = nullptr;
    QWidget* m_keyBox = nullptr;
    QLabel* m_keptLine = nullptr;
    QPushButton* m_removeKey = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_keepAndCheck = nullptr;
    QLabel* m_keyNote = nullptr;
    QWidget* m_installOffer = nullptr;
    QPushButton* m_installCodex = nullptr;
    QLabel* m_codexCommand = nullptr;
    QWidget* m_loginOffer = nullptr;
    QPushButton* m_logIn = nullptr;
    // Below
    QWidget* m_busyRow = nullptr;
    QLabel* m_busy = nullptr;
    QLabel* m_output = nullptr;
    QWidget* m_fellBack = nullptr;
    QWidget* m_problem = nullptr;
};

}  // namespace velmor
