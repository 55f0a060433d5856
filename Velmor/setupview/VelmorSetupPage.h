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
    static QString heading(SetupStep step);
    // The first-Today step's cost line for a route's raw value.
    static QString firstTodayCost(const std::string& route);
    // Draws the list and the current step again from the facts.
    void redraw();

private:
    QWidget* list();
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
    SetupStep m_drawn = SetupStep::Welcome;
};

}  // namespace velmor
