/*
 * Builds the reminder settings form from stored JSON values and writes each change back through
 * set(). rebuild() replaces the whole form: a block for each reminder, then the pacing block, then
 * prayer times below a thin line. The helpers at the top read single fields and treat a wrong type
 * like a missing one, so a damaged setting falls back instead of throwing. The typed city and its
 * problem line are members rather than widget state, because they have to outlive the form that
 * pickCity() replaces. m_matches points into the current form and must be cleared whenever that
 * form is retired.
 */
#include "Velmor/remindersview/VelmorCareSettings.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <charconv>

#include "Velmor/core/QtText.h"
#include "Velmor/remindersview/CareStepper.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {
namespace {

using json = nlohmann::json;

constexpr const char* kNotInList =
    "That city is not in Velmor's list. Pick one of the names shown as you type.";

std::optional<int> number(const json& settings, const std::string& field) {
    auto it = settings.find(field);
    if (it == settings.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    // Keeps the cast below defined, since both bounds fit an int. Written as a negated range so
    // that NaN, which fails every comparison, is rejected too.
    if (!(v > -1e9 && v < 1e9)) return std::nullopt;
    return static_cast<int>(v);  // cut to a whole number
}

// Missing and non-boolean values both read as off, so a stored 1 or "true" does not switch
// anything on.
bool boolean(const json& settings, const std::string& field) {
    auto it = settings.find(field);
    return it != settings.end() && it->is_boolean() && it->get<bool>();
}

std::optional<std::string> text(const json& settings, const std::string& field) {
    auto it = settings.find(field);
    if (it == settings.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Minutes since midnight as a two-digit time: 425 gives "07:05". minutesOf() reads this form back,
// and time() stores it.
QString clock(int minutes) {
    return QString::asprintf("%02d:%02d", minutes / 60, minutes % 60);
}

// A key without an entry comes back unchanged. prayer() relies on this to notice that its title is
// missing.
std::string label(const VelmorCare::Pairs& table, const std::string& key) {
    for (const auto& [k, v] : table)
        if (k == key) return v;
    return key;
}

QVBoxLayout* stack(QWidget* box, int spacing, int indent = 0) {
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(indent, 0, 0, 0);
    v->setSpacing(spacing);
    v->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    return v;
}

// Label, a flexible space of at least 12 pt, then the controls, 10 pt apart.
QWidget* controlRow(const QString& words, std::vector<QWidget*> controls, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(inkLabel(words, systemFont(12.5), VelmorInk::soft(), false, row), 0, Qt::AlignVCenter);
    // Adds to the layout's own spacing of 10 to make the minimum gap of 12; the stretch after it
    // takes the rest of the width.
    h->addSpacing(2);
    h->addStretch(1);
    for (QWidget* c : controls) {
        // Callers build the controls without a parent, so the row takes ownership of them here.
        c->setParent(row);
        h->addWidget(c, 0, Qt::AlignVCenter);
    }
    return row;
}

QCheckBox* switchControl(bool on, std::function<void(bool)> changed) {
    auto* box = new QCheckBox;
    box->setChecked(on);  // before the connection: building writes nothing
    box->setAccessibleName("switch");
    QPalette p = box->palette();
    p.setColor(QPalette::Highlight, VelmorInk::green());
    box->setPalette(p);
    // Uses clicked rather than toggled because setChecked() does not emit it, so a change made in
    // code is not mistaken for a press and written.
    QObject::connect(box, &QCheckBox::clicked, box, std::move(changed));
    return box;
}

}  // namespace

// Turns "hours:minutes" into minutes since midnight, or nothing if it is not a valid time. Empty
// pieces are dropped before counting, so "7:05" and ":7::05" both give 7 * 60 + 5 = 425, while "7"
// and "7:05:00" fail for having one and three pieces.
std::optional<int> VelmorCareSettings::minutesOf(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Without a further colon the piece runs to the end of the text; start then becomes size +
        // 1, which ends the loop.
        const std::size_t colon = std::min(text.find(':', start), text.size());
        if (colon > start) pieces.push_back(text.substr(start, colon - start));
        start = colon + 1;
    }
    if (pieces.size() != 2) return std::nullopt;
    int parts[2];
    for (int i = 0; i < 2; ++i) {
        std::string_view p = pieces[i];
        // std::from_chars does not accept a leading plus, so one is removed first; a plus on its
        // own leaves nothing and fails.
        if (!p.empty() && p.front() == '+') p.remove_prefix(1);
        if (p.empty()) return std::nullopt;
        auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), parts[i]);
        // The end check refuses trailing characters such as the "am" in "05am", which from_chars
        // would otherwise leave unread. A number too large for an int fails through ec.
        if (ec != std::errc() || end != p.data() + p.size()) return std::nullopt;
    }
    // Limits the result to 0 to 1439; "24:00" is refused rather than read as midnight.
    if (parts[0] < 0 || parts[0] > 23 || parts[1] < 0 || parts[1] > 59) return std::nullopt;
    return parts[0] * 60 + parts[1];
}

// m_cities is loaded through m_s.engine, so m_s has to be declared before it in the class. The
// layout must exist before rebuild(), which adds the form to it.
VelmorCareSettings::VelmorCareSettings(Deps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)), m_cities(CareCities::cities(m_s.engine)) {
    setObjectName("careSettings");
    m_layout = stack(this, 0);
    rebuild();
}

// Returns the refusal text, or nothing when the write was taken, which is why the stepper
// callbacks negate it. No field means the setting sits directly under its key, as with
// gap_minutes; no value is what the reset link and the default method entry pass.
std::optional<std::string> VelmorCareSettings::set(const std::string& key,
                                                   const std::optional<std::string>& field,
                                                   const std::optional<json>& value) {
    // The model shows its own problem line; only the city pick shows the refusal here.
    return VelmorCare::set(
        m_s.change, [](std::optional<std::string>) {}, key, field, value);
}

void VelmorCareSettings::rebuild() {
    // The old form may be the sender of the press that led here: it goes once control returns.
    retireWidget(m_form);
    // The suggestions layout belongs to the retired form. While this is null fillMatches() does
    // nothing, which also covers a form built with prayer times off, where no city picker sets it
    // again.
    m_matches = nullptr;
    m_form = new QWidget(this);
    m_form->setObjectName("careForm");
    auto* v = stack(m_form, 18);
    const json& values = m_s.values();
    for (const std::string& key : VelmorCare::order()) {
        // Skipped here because its block goes last, below the pacing block and the line.
        if (key == "prayer") continue;
        v->addWidget(reminder(key, VelmorCare::settings(key, values)));
    }
    v->addWidget(pacing(values));
    auto* line = new QFrame(m_form);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, VelmorInk::rule());
    line->setPalette(p);
    v->addWidget(line);
    v->addWidget(prayer(VelmorCare::settings("prayer", values)));
    m_layout->addWidget(m_form);
}

// One reminder's block: its title, its rule in words with the default, and its switch. The switch
// is set from the stored value, while defaultOn serves the wording alone.
QWidget* VelmorCareSettings::reminder(const std::string& key, const json& settings) {
    auto* box = new QWidget(m_form);
    box->setObjectName(q("care-" + key));
    auto* v = stack(box, 10);
    const bool on = boolean(settings, "on");
    const json& defaults = VelmorCare::defaults();
    const bool defaultOn = defaults.contains(key) && boolean(defaults.at(key), "on");
    auto* toggle = switchControl(on, [this, key](bool now) { set(key, "on", now); });
    toggle->setObjectName("itemSwitch");
    v->addWidget(new VelmorInkRow(
        q(label(VelmorCare::titles(), key)),
        q(VelmorCare::rule(key, settings) + " " + VelmorCare::defaultLine(key, defaultOn)), toggle, box));
    // The timing rows appear just for a reminder that is on, and details() gives null for a key
    // that has no timing to edit.
    if (on) {
        if (QWidget* timing = details(key, settings)) v->addWidget(timing);
    }
    return box;
}

// Chooses the timing editors by key, since each group stores its timing under different field
// names. The four numbers passed to minutes() are low, high, fallback and step, so water runs from
// 10 to 240 in steps of 5 and shows 10 when nothing usable is stored.
QWidget* VelmorCareSettings::details(const std::string& key, const json& settings) {
    std::vector<QWidget*> rows;
    if (key == "water" || key == "eyes") {
        rows.push_back(minutes("Every", key, "every_minutes", settings, 10, 240, 10, 5));
    } else if (key == "stand" || key == "break") {
        rows.push_back(minutes("After", key, "after_minutes", settings, 10, 300, 10, 5));
    } else if (key == "walk" || key == "lunch") {
        rows.push_back(time("From", key, "from", settings));
        rows.push_back(time("Until", key, "to", settings));
        if (key == "walk")
            rows.push_back(minutes("After time at the computer today", key, "after_minutes_today", settings,
                                   30, 600, 30, 30));
    } else if (key == "wind-down") {
        rows.push_back(time("From", key, "at", settings));
    } else {
        return nullptr;
    }
    auto* box = new QWidget;
    box->setObjectName("timing");
    auto* v = stack(box, 8, 14);
    for (QWidget* r : rows) {
        r->setParent(box);
        v->addWidget(r);
    }
    return box;
}

// A row with a minute stepper and, when it applies, a reset link. A stored number outside low to
// high is not corrected here; the stepper shows it and brings it into range on the first press
// that can move it.
QWidget* VelmorCareSettings::minutes(const QString& words, const std::string& key, const std::string& field,
                                     const json& settings, int low, int high, int fallback, int step) {
    const int current = number(settings, field).value_or(fallback);
    const json& defaults = VelmorCare::defaults();
    const auto byDefault = defaults.contains(key) ? number(defaults.at(key), field) : std::nullopt;
    std::vector<QWidget*> controls;
    // The link is offered just when a default is known and differs from the current value. It
    // passes no value instead of writing the default number.
    if (byDefault && *byDefault != current) {
        auto* reset = new VelmorInkLink(QString("Reset to %1 min").arg(*byDefault),
                                        [this, key, field] { set(key, field, std::nullopt); });
        reset->setObjectName("reset");
        controls.push_back(reset);
    }
    auto* stepper = new CareStepper(
        current, low, high, step, [](int v) { return QString("%1 min").arg(v); },
        [this, key, field](int v) { return !set(key, field, v); });
    stepper->setObjectName(q(field));
    controls.push_back(stepper);
    return controlRow(words, controls, nullptr);
}

// A row that steps a time of day by a quarter of an hour. Steps count from the stored time and do
// not snap to quarters: "07:05" goes to 425 + 15 = 440, shown as "07:20".
QWidget* VelmorCareSettings::time(const QString& words, const std::string& key, const std::string& field,
                                  const json& settings) {
    const std::string shown = text(settings, field).value_or("12:00");
    // 720 is noon, so an unreadable time shows the same as a missing one.
    const int value = minutesOf(shown).value_or(720);
    // The top is 1425, or "23:45", the last quarter of the day. The stepper stops there instead of
    // wrapping past midnight.
    auto* stepper = new CareStepper(value, 0, 1425, 15, clock, [this, key, field](int v) {
        return !set(key, field, clock(v).toStdString());
    });
    stepper->setObjectName(q(field));
    return controlRow(words, {stepper}, nullptr);
}

// The settings shared by the reminders: the smallest gap between two of them and the situations
// that hold them back. Both are stored without a field name, so set() gets none.
QWidget* VelmorCareSettings::pacing(const json& values) {
    auto* box = new QWidget(m_form);
    box->setObjectName("pacing");
    auto* v = stack(box, 12);
    const auto gapValue = VelmorCare::value("gap_minutes", values);
    // Wraps the bare value in a small object so that number() can apply its type and range checks;
    // anything it refuses becomes 20.
    const int gap = gapValue ? number(json{{"v", *gapValue}}, "v").value_or(20) : 20;
    std::vector<std::string> holdIn;
    if (auto stored = VelmorCare::value("hold_in", values); stored && stored->is_array()) {
        // Entries that are not strings are skipped, because get<std::string>() would throw on
        // them.
        for (const json& e : *stored)
            if (e.is_string()) holdIn.push_back(e.get<std::string>());
    }
    auto* gapStepper = new CareStepper(
        gap, 5, 120, 5, [](int g) { return QString("%1 min").arg(g); },
        [this](int g) { return !set("gap_minutes", std::nullopt, g); });
    gapStepper->setObjectName("gap_minutes");
    v->addWidget(new VelmorInkRow("At most one reminder every", "Default: 20 min, so they never pile up.",
                                  gapStepper, box));

    auto* holds = new QWidget(box);
    auto* hv = stack(holds, 8);
    hv->addWidget(
        inkLabel("Hold reminders during", systemFont(13, QFont::Medium), VelmorInk::text(), false, holds));
    for (const auto& [value, words] : VelmorCare::holds()) {
        const bool on = std::find(holdIn.begin(), holdIn.end(), value) != holdIn.end();
        auto* toggle = switchControl(on, [this, holdIn, value = value](bool now) {
            // Rebuilt from the table: its order, no repeats, unknown values dropped.
            json list = json::array();
            for (const auto& [v, w] : VelmorCare::holds()) {
                const bool was = std::find(holdIn.begin(), holdIn.end(), v) != holdIn.end();
                // The pressed entry follows its switch; the others keep the state read when the
                // form was built.
                if (v == value ? now : was) list.push_back(v);
            }
            set("hold_in", std::nullopt, list);
        });
        toggle->setObjectName(q("hold-" + value));
        QWidget* row = controlRow(q(words), {toggle}, holds);
        // Indents the row under its heading through the widget's margins, as controlRow() has set
        // those of the layout to zero.
        row->setContentsMargins(14, 0, 0, 0);
        hv->addWidget(row);
    }
    hv->addWidget(
        inkLabel("Default: all of them. Something that needs you, like a question from Claude Code, "
                 "still comes through.",
                 systemFont(11.5), VelmorInk::faint(), true, holds));
    v->addWidget(holds);
    return box;
}

// The prayer block: a switch with an explanation and, when it is on, the city, calculation method
// and Asr choices. The city is resolved once here and given to both the picker and the method
// menu, so the two agree on it.
QWidget* VelmorCareSettings::prayer(const json& settings) {
    auto* box = new QWidget(m_form);
    box->setObjectName("care-prayer");
    auto* v = stack(box, 12);
    const bool on = boolean(settings, "on");
    std::optional<std::string> city;
    // A stored city that knownCity() does not return counts as not set, and the picker then says
    // so in amber.
    if (auto stored = text(settings, "city")) city = CareCities::knownCity(*stored);
    const int window = number(settings, "window_minutes").value_or(45);
    std::string title = label(VelmorCare::titles(), "prayer");
    // label() returned the bare key, so the table has no title for it.
    if (title == "prayer") title = "Prayer times";
    auto* toggle = switchControl(on, [this](bool now) { set("prayer", "on", now); });
    toggle->setObjectName("itemSwitch");
    v->addWidget(new VelmorInkRow(
        q(title),
        QString("Optional. Default: off. When on, a gentle line when each prayer time comes, for up to %1 "
                "minutes after it, only while you are at the computer. The times are worked out on this "
                "computer from "
                "your city, with no internet.")
            .arg(window),
        toggle, box));
    if (on) {
        auto* sub = new QWidget(box);
        sub->setObjectName("prayerDetails");
        auto* sv = stack(sub, 12, 14);
        QWidget* c = cityPicker(city);
        c->setParent(sub);
        sv->addWidget(c);
        QWidget* m = method(settings, city);
        m->setParent(sub);
        sv->addWidget(m);
        QWidget* a = asr(settings);
        a->setParent(sub);
        sv->addWidget(a);
        v->addWidget(sub);
    }
    return box;
}

// Shows the saved city, a field to type another, the suggestions for it and any problem with the
// last pick. Typing saves nothing; a city is written by pressing Return or a suggestion, both of
// which go through pickCity().
QWidget* VelmorCareSettings::cityPicker(const std::optional<std::string>& city) {
    auto* box = new QWidget;
    box->setObjectName("cityBlock");
    auto* v = stack(box, 8);
    auto* value = city ? inkLabel(q(CareCities::cityWords(*city)), systemFont(12.5, QFont::Medium),
                                  VelmorInk::title(), false)
                       : inkLabel("not set yet", systemFont(12.5, QFont::Medium), VelmorInk::amber(), false);
    value->setObjectName("cityValue");
    auto* row = new QWidget(box);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    h->addWidget(inkLabel("City", systemFont(12.5), VelmorInk::soft(), false, row));
    value->setParent(row);
    h->addWidget(value);
    h->addSpacing(2);
    h->addStretch(1);
    v->addWidget(row);

    auto* field = new QLineEdit(box);
    field->setObjectName("cityField");
    field->setFrame(false);
    field->setPlaceholderText("Type your city, in English or Arabic");
    field->setFont(systemFont(12.5));
    field->setTextMargins(10, 0, 10, 0);
    field->setFixedHeight(28);
    field->setAutoFillBackground(true);
    QPalette p = field->palette();
    p.setColor(QPalette::Base, VelmorInk::fill());
    field->setPalette(p);
    // Puts back what was typed before a rebuild, so a failed pick can be corrected instead of
    // typed again. setText() does not emit textEdited.
    field->setText(m_cityQuery);
    // Typing changes only the query and the suggestions.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& now) {
        m_cityQuery = now;
        fillMatches();
    });
    connect(field, &QLineEdit::returnPressed, this, [this] { pickCity(m_cityQuery.toStdString()); });
    v->addWidget(field);

    auto* matches = new QWidget(box);
    matches->setObjectName("cityMatches");
    // Has to be set before the fillMatches() call below, which would otherwise return at once and
    // leave a kept query without suggestions.
    m_matches = stack(matches, 8);
    v->addWidget(matches);
    fillMatches();

    if (m_cityProblem) {
        auto* n = new VelmorInkNotice(VelmorInk::amber(), *m_cityProblem, std::nullopt, {}, box);
        n->setObjectName("cityProblem");
        v->addWidget(n);
    }
    if (m_cities.empty()) {
        auto* n = new VelmorInkNotice(VelmorInk::amber(),
                                      "This copy of Velmor has no city list. Download Velmor again.",
                                      std::nullopt, {}, box);
        n->setObjectName("noCityList");
        v->addWidget(n);
    }
    return box;
}

// Replaces the suggestion links with those for the current query, leaving the rest of the form
// alone so that the text field keeps its focus and cursor while typing.
void VelmorCareSettings::fillMatches() {
    if (!m_matches) return;
    retireLayoutItems(m_matches);
    for (const CareCity& c : CareCities::search(m_cityQuery.toStdString(), m_cities, 6)) {
        // The link shows display words, perhaps with the Arabic name added, but hands over this
        // plain "name, country" text, the same form pickCity() stores.
        const std::string saved = c.name + ", " + c.country;
        QString title = q(CareCities::cityWords(saved));
        if (c.arabic) title += "  " + q(*c.arabic);
        auto* link = new VelmorInkLink(title, [this, saved] { pickCity(saved); });
        link->setObjectName("cityMatch");
        m_matches->addWidget(link, 0, Qt::AlignLeft);
    }
}

// Takes free text or a suggestion and stores the name and country of the city found, not the words
// as typed. A match clears the query even if the write is then refused; without a match the query
// stays in the field.
void VelmorCareSettings::pickCity(const std::string& typed) {
    if (auto found = CareCities::find(typed, m_cities)) {
        m_cityQuery.clear();
        m_cityProblem.reset();
        if (auto refused = set("prayer", "city", found->name + ", " + found->country))
            m_cityProblem = q(*refused);
    } else {
        m_cityProblem = kNotInList;
    }
    // Comes last because cityPicker() reads the query and the problem line while the new form is
    // built.
    rebuild();
}

// The calculation method menu. What it shows is the stored method if there is one, else the one
// listed for the city's country, else "mwl".
QWidget* VelmorCareSettings::method(const json& settings, const std::optional<std::string>& city) {
    auto* box = new QWidget;
    box->setObjectName("methodBlock");
    auto* v = stack(box, 6);
    const auto& methods = VelmorCare::methods();
    std::optional<std::string> picked = text(settings, "method");
    // A stored code that is not in the table is treated as no pick, so the button and the line
    // below it both describe the default.
    if (picked &&
        std::none_of(methods.begin(), methods.end(), [&](const auto& m) { return m.first == *picked; }))
        picked.reset();
    std::string countryDefault = "mwl";
    if (city) {
        if (auto found = CareCities::find(*city, m_cities)) {
            for (const auto& [code, m] : VelmorCare::countryMethod())
                if (code == found->country) countryDefault = m;
        }
    }
    auto* button = new QToolButton;
    button->setObjectName("methodMenu");
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setFont(systemFont(12.5, QFont::Medium));
    button->setText(q(label(methods, picked.value_or(countryDefault))));
    auto* menu = new QMenu(button);
    // Writes no value rather than the code of countryDefault. With no method stored, the default
    // is worked out from the city at each build, so it follows a change of city.
    menu->addAction(q("The one most used in your city's country (" + label(methods, countryDefault) + ")"),
                    this, [this] { set("prayer", "method", std::nullopt); });
    menu->addSeparator();
    for (const auto& [key, words] : methods)
        menu->addAction(q(words), this, [this, key = key] { set("prayer", "method", key); });
    button->setMenu(menu);
    v->addWidget(controlRow("Method", {button}, box));
    v->addWidget(inkLabel(picked
                              ? "You picked this method. Default: the one most used in your city's country."
                              : "Default: the method most used in your city's country.",
                          systemFont(11.5), VelmorInk::faint(), true, box));
    return box;
}

// The choice between the two Asr times. Each option pairs its visible words with the string that
// is stored, and a missing setting selects "standard".
QWidget* VelmorCareSettings::asr(const json& settings) {
    auto* box = new QWidget;
    box->setObjectName("asrBlock");
    auto* v = stack(box, 8);
    v->addWidget(inkLabel("Asr time", systemFont(12.5), VelmorInk::soft(), false, box));
    auto* choice = new VelmorInkChoice(
        {{"Standard", QString("standard")}, {"Hanafi", QString("hanafi")}},
        q(text(settings, "asr").value_or("standard")),
        [this](const QVariant& picked) { set("prayer", "asr", picked.toString().toStdString()); }, box);
    choice->setObjectName("asrChoice");
    v->addWidget(choice);
    v->addWidget(inkLabel("Default: Standard. Hanafi puts Asr later.", systemFont(11.5), VelmorInk::faint(),
                          true, box));
    return box;
}

}  // namespace velmor
