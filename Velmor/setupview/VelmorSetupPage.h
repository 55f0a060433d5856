#pragma once
// The first-run setup page of the sheet: the nine steps on the left with their marks, the current
// step on the right. It keeps no state of its own: every change comes back from the setup model
// and redraws the step. Main thread.

#include <QWidget>

#include "Velmor/setup/VelmorSetup.h"
#include "Velmor/setupview/SetupViewFacts.h"

class QScrollArea;
class QVBoxLayout;

namespace velmor {

class VelmorSetupPage : public QWidget {
    Q_OBJECT
public:
    VelmorSetupPage(VelmorSetup& setup, SetupViewFacts facts, QWidget* parent = nullptr);

    static QString listTitle(SetupStep step);
    // The AI step asks for Claude Code only while no route is ready; once one is, it is "Your AI".
    static QString heading(SetupStep step, bool aiReady = false);
    // A drafted line longer than this shows its start and how much more it holds.
    static constexpr int kLongLine = 2000;

    // The first-Today and the get-to-know-you steps' cost lines for a route's raw value.
    static QString firstTodayCost(const std::string& route);
    static QString knowCost(const std::string& route);
    // The one confirmation before the helper files are copied (how many there are depends on the
    // build, so it names none).
    static constexpr const char* kInstallQuestion =
        "Velmor copies its helper files into its own folder, so it can start your AI on your account. "
        "Install them?";
    // The helper step's green line, with the runner's version when it is known.
    static QString helperOkLine(std::optional<int> version);
    // The get-to-know-you step's main button for the lines as struck.
    static QString keepTitle(const std::vector<KnowLine>& lines);
    // A drafted line as the strike list shows it: hidden characters marked, a very long one cut.
    static QString shownLine(const std::string& text);
    // Draws the list and the current step again from the facts.
    void redraw();
    // A model the steps read changed (the runner's version, the folder, Today): the steps that show
    // it are drawn again. Not the about-you step, whose fields would lose what is being typed, nor
    // the AI step, whose own view follows its model.
    void factsChanged();

private:
    QWidget* list();
    // A folder of the person's own is in use (not none, not Zazo's).
    bool realFolder() const;
    QString factsKey() const;
    QWidget* body(SetupStep step, QWidget* parent);
    void welcome(QVBoxLayout* v, QWidget* w);
    void zazo(QVBoxLayout* v, QWidget* w);
    void helper(QVBoxLayout* v, QWidget* w);
    void claude(QVBoxLayout* v, QWidget* w);
    void folder(QVBoxLayout* v, QWidget* w);
    void projects(QVBoxLayout* v, QWidget* w);
    void you(QVBoxLayout* v, QWidget* w);
    void know(QVBoxLayout* v, QWidget* w);
    void first(QVBoxLayout* v, QWidget* w);

    VelmorSetup& m_setup;
    SetupViewFacts m_facts;
    QWidget* m_list = nullptr;
    QScrollArea* m_scroll = nullptr;
    bool m_haveNone = false;
    bool m_redrawQueued = false;
    QString m_drawnKey;
    SetupStep m_drawn = SetupStep::Welcome;
};

}  // namespace velmor
