/*
 * Draws the model choices for the current route from what VelmorModels holds. rebuild() is the
 * only place that fills the layout; it runs at construction, when the models report a change and
 * when the route changes, and it puts in either the task rows or one message. The controls in a
 * row only call pick(), so the rows are redrawn by the models' signal, not by the click itself.
 */
#include "Velmor/runnerview/VelmorModelsView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "Velmor/runner/VelmorAI.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorBesideRow.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

// A model that is not in the answer is shown by its id, so a sentence or button never lacks a
// name.
std::string viewNameOf(const VelmorModels::Answer& answer, const std::string& model, bool shortForm) {
    for (const auto& m : answer.models) {
        if (m.model == model) return shortForm ? VelmorModelsView::shortName(m) : m.name;
    }
    return model;
}

}  // namespace

VelmorModelsView::VelmorModelsView(VelmorModels& models, VelmorAI& ai, QWidget* parent)
    : QWidget(parent), m_models(models), m_ai(ai), m_shownRoute(ai.route()) {
    setObjectName("modelsView");
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(18);
    connect(&m_models, &VelmorModels::changed, this, &VelmorModelsView::rebuild);
    // Of the AI model only the route matters here; its other changes (install output, say) would
    // only rebuild the rows under the person's pointer.
    connect(&m_ai, &VelmorAI::changed, this, [this] {
        // The remembered route starts as the one at construction, so the first unrelated signal is
        // not taken for a change.
        if (m_ai.route() == m_shownRoute) return;
        m_shownRoute = m_ai.route();
        // A hidden view asks for nothing new, but is still rebuilt from the answers at hand, so it
        // is right for the new route when shown.
        if (isVisible()) m_models.refresh();
        rebuild();
    });
    rebuild();
}

// The first word of the name: "Large Model 2" gives "Large". An empty name or one of spaces has no
// words and is returned as it is.
std::string VelmorModelsView::shortName(const VelmorModels::Model& model) {
    const QStringList parts = QString::fromStdString(model.name).split(u' ', Qt::SkipEmptyParts);
    if (parts.isEmpty()) return model.name;
    return parts.first().toStdString();
}

std::string VelmorModelsView::money(double amount) {
    char buf[64];
    if (amount < 0.01) return "under $0.01";
    if (amount < 10) {
        std::snprintf(buf, sizeof buf, "$%.2f", amount);
    } else {
        std::snprintf(buf, sizeof buf, "$%.0f", std::round(amount));
    }
    return buf;
}

std::string VelmorModelsView::advice(const VelmorModels::Task& task, const std::string& defaultModel,
                                     const VelmorModels::Answer& answer, VelmorRoute route) {
    std::string out = "Default: " + viewNameOf(answer, defaultModel, false) + ". ";
    // On a key route whose default differs from the task's recommended model, the fixed sentence
    // takes the place of task.why. On the other routes, or when the two agree, task.why is used.
    if (routeNeedsKey(route) && task.recommended != defaultModel)
        return out + "On a key the small model is the default.";
    return out + task.why;
}

// The order follows the answer's models, not the task's options, so each task lists them alike.
// With A at 3.5 from "estimate" and B at 12 from "measured" the result is "About a month: A $3.50,
// B $12 (measured)."
std::optional<std::string> VelmorModelsView::costs(const VelmorModels::Task& task,
                                                   const VelmorModels::Answer& answer) {
    std::string items;
    for (const auto& m : answer.models) {
        const VelmorModels::Option* option = nullptr;
        for (const auto& o : task.options) {
            if (o.model == m.model) {
                option = &o;
                break;
            }
        }
        // A model this task has no option for, or no monthly amount, is left out instead of being
        // shown as zero.
        if (!option || !option->perMonth) continue;
        std::string item = shortName(m) + " " + money(*option->perMonth);
        if (option->from != "estimate") item += " (" + option->from + ")";
        items += (items.empty() ? "" : ", ") + item;
    }
    // No value makes row() leave out the cost label altogether.
    if (items.empty()) return std::nullopt;
    return "About a month: " + items + ".";
}

// The handlers capture the route and task id the row was drawn for, so a click changes the choice
// the person sees here even if the current route has moved on.
QWidget* VelmorModelsView::row(const VelmorModels::Task& task, const VelmorModels::Answer& answer,
                               VelmorRoute route) {
    // `current` is the model in use and `fallback` the one a reset returns to; the task's
    // recommended model stands in where the models know neither.
    const std::string current = m_models.model(task.id, route).value_or(task.recommended);
    const std::string fallback = m_models.defaultModel(task.id, route).value_or(task.recommended);
    auto* box = new QWidget;
    box->setObjectName(QString::fromStdString("taskRow_" + task.id));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    // The picker goes below the task's words where the page is too narrow for both.
    auto* line = new VelmorBesideRow;
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(inkLabel(QString::fromStdString(task.name), pointFont(13, QFont::Medium),
                              VelmorInk::text(), InkLabel{.name = "taskName"}));
    words->addWidget(inkLabel(QString::fromStdString(task.what), pointFont(11.5), VelmorInk::faint(),
                              InkLabel{.wrap = true, .yields = true, .name = "taskWhat"}));
    line->addLayout(words);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    // The reset button appears only while the choice differs from the default, so it always has
    // something to undo.
    if (current != fallback) {
        auto* reset =
            new QPushButton(QString::fromStdString("Reset to " + viewNameOf(answer, fallback, true)));
        reset->setObjectName("resetButton");
        reset->setFlat(true);
        reset->setCursor(Qt::PointingHandCursor);
        connect(reset, &QPushButton::clicked, this,
                [this, fallback, id = task.id, route] { m_models.pick(fallback, id, route); });
        controls->addWidget(reset);
    }
    auto* choice = new QComboBox;
    choice->setObjectName("modelComboBox");
    for (const auto& m : answer.models) {
        // The model id is kept as item data, since two short names can be the same; selecting and
        // picking both go by the id.
        choice->addItem(QString::fromStdString(shortName(m)), QString::fromStdString(m.model));
    }
    // A current model missing from the list gives index -1 and an empty box, not a wrong name.
    choice->setCurrentIndex(choice->findData(QString::fromStdString(current)));
    // activated comes only from the person's own choice. currentIndexChanged would also answer
    // code that sets the index.
    connect(choice, &QComboBox::activated, this, [this, choice, id = task.id, route](int index) {
        m_models.pick(choice->itemData(index).toString().toStdString(), id, route);
    });
    controls->addWidget(choice);
    line->addLayout(controls);
    column->addLayout(line);

    auto* notes = new QVBoxLayout;
    notes->setSpacing(3);
    notes->addWidget(inkLabel(QString::fromStdString(advice(task, fallback, answer, route)), pointFont(11.5),
                              VelmorInk::faint(),
                              InkLabel{.wrap = true, .yields = true, .name = "adviceLabel"}));
    if (auto cost = costs(task, answer))
        notes->addWidget(inkLabel(QString::fromStdString(*cost), pointFont(11.5), VelmorInk::faint(),
                                  InkLabel{.wrap = true, .yields = true, .name = "costLabel"}));
    column->addLayout(notes);
    return box;
}

void VelmorModelsView::rebuild() {
    // The old content goes first, or the new rows would be added below it.
    retireLayoutItems(m_layout);
    const VelmorRoute route = m_ai.route();
    auto found = m_models.answers().find(route);
    const VelmorModels::Answer* answer = found == m_models.answers().end() ? nullptr : &found->second;
    // Usable rows come before any message: a problem is shown only when this route has no tasks to
    // list, and it goes before the notice that the AI is not offered.
    if (answer && answer->offered && !answer->tasks.empty()) {
        const bool keyed = routeNeedsKey(route);
        // On a key the runner's own cost line is shown, on a plan the fixed explanation.
        m_layout->addWidget(
            inkLabel(QString::fromStdString(
                         keyed ? answer->costLine
                               : "Your plan bills nothing extra. The amounts are estimates of how much of "
                                 "your plan each choice uses, priced as if you paid per use."),
                     pointFont(11.5), VelmorInk::faint(),
                     InkLabel{.wrap = true, .yields = true, .name = "planLabel"}));
        if (keyed) {
            m_layout->addWidget(
                inkLabel("On a key, every task starts on the small model: it is billed money, and the "
                         "small model does these jobs well.",
                         pointFont(11.5), VelmorInk::faint(),
                         InkLabel{.wrap = true, .yields = true, .name = "keyRouteLabel"}));
        }
        for (const auto& task : answer->tasks) m_layout->addWidget(row(task, *answer, route));
        m_layout->addWidget(inkLabel("A scheduled job that names its own model keeps it.", pointFont(11.5),
                                     VelmorInk::faint(),
                                     InkLabel{.wrap = true, .yields = true, .name = "footerLabel"}));
    } else if (m_models.problem()) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        h->addWidget(inkLabel("\u25CF", pointFont(12), VelmorInk::amber(), InkLabel{.name = "problemDot"}), 0,
                     Qt::AlignTop);
        h->addWidget(inkLabel(QString::fromStdString(*m_models.problem()), pointFont(12), VelmorInk::text(),
                              InkLabel{.wrap = true, .yields = true, .name = "problemNotice"}),
                     1);
        m_layout->addWidget(row);
    } else if (answer && !answer->offered) {
        m_layout->addWidget(inkLabel("This AI is not offered yet, so it has no models to pick.",
                                     pointFont(12), VelmorInk::faint(),
                                     InkLabel{.wrap = true, .yields = true, .name = "notOfferedLabel"}));
    } else {
        m_layout->addWidget(inkLabel("Reading the models\u2026", pointFont(12), VelmorInk::faint(),
                                     InkLabel{.wrap = true, .yields = true, .name = "readingLabel"}));
    }
}

}  // namespace velmor
