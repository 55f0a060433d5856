#pragma once
// The settings block that shows, for the route now chosen, every task the runner listed with the
// model it uses; the person picks another model, goes back to the default, and reads why the
// default was chosen and roughly what each model costs a month. It keeps no state of its own and
// changes the model choice only through pick() and refresh().

#include <QWidget>
#include <optional>
#include <string>

#include "Velmor/runner/VelmorModels.h"
#include "Velmor/runner/VelmorRoute.h"

class QVBoxLayout;

namespace velmor {

class VelmorAI;

class VelmorModelsView : public QWidget {
    Q_OBJECT
public:
    VelmorModelsView(VelmorModels& models, VelmorAI& ai, QWidget* parent = nullptr);

    static std::string advice(const VelmorModels::Task& task, const std::string& defaultModel,
                              const VelmorModels::Answer& answer, VelmorRoute route);
    static std::optional<std::string> costs(const VelmorModels::Task& task,
                                            const VelmorModels::Answer& answer);
    static std::string money(double amount);
    static std::string shortName(const VelmorModels::Model& model);

private:
    void rebuild();
    QWidget* row(const VelmorModels::Task& task, const VelmorModels::Answer& answer, VelmorRoute route);

    VelmorModels& m_models;
    VelmorAI& m_ai;
    QVBoxLayout* m_layout = nullptr;
    VelmorRoute m_shownRoute;
};

}  // namespace velmor
