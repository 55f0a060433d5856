/*
 * Builds the settings page once, in the constructor, and from then on updates it in place. While
 * building, each part that depends on changing state adds a closure to m_refreshers; refresh()
 * first lets applyFrame() decide which sections show, then runs those closures to bring the
 * controls in line with their sources. The controls write straight to the config, and the config's
 * signals are connected back to refresh(). Each show of the page reloads the config, starts a
 * visit and refreshes again. Many parts are optional, and a missing factory or model leaves its
 * section out.
 */
#include "Velmor/setupview/VelmorSettingsPage.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QShowEvent>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/core/QtText.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/setupview/VelmorManualCard.h"
#include "Velmor/setupview/VelmorOrdersView.h"
#include "Velmor/setupview/VelmorSkillsView.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorInkRow.h"
#include "Velmor/ui/VelmorInkSection.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

using namespace setupblocks;

namespace {}  // namespace

// Takes the stored address only if it parses strictly, names a host and uses http or https;
// anything else, an empty text included, gives way to kUpdatePage. The query is replaced, not
// extended: with version 1.2, an address ending in "?a=b" ends in "?v=1.2".
QUrl VelmorSettingsPage::updateUrl(const QString& stored, const std::string& version) {
    QUrl url(stored.trimmed(), QUrl::StrictMode);
    const bool web =
        url.isValid() && !url.host().isEmpty() && (url.scheme() == "https" || url.scheme() == "http");
    if (!web) url = QUrl(kUpdatePage);
    QUrlQuery query;
    query.addQueryItem("v", QString::fromStdString(version));
    url.setQuery(query);
    return url;
}

// Only an explicit false counts as a personal computer. An optional without a value is not equal
// to false, so a question not yet answered reads the same as a yes.
QString VelmorSettingsPage::sensitiveAdvice(std::optional<bool> workComputer) {
    const QString effect = workComputer == false ? "kept (a personal computer)"
                                                 : "kept out (a work computer, or not answered yet)";
    return "Default: follows the answer above, so now " + effect +
           ". Our advice: keep them out on a work computer, because an employer can read or wipe a work "
           "computer. Your choice wins.";
}

// Walks VelmorGrants::keys() and not the argument, so the names come out in that list's order
// however differing is sorted. A key that is not in that list, or that has no display name, is
// passed over. If no name is left the result is empty, which the caller takes as the sign to hide
// the line.
QString VelmorSettingsPage::fileLine(const std::vector<std::string>& differing) {
    QStringList names;
    for (const std::string& key : VelmorGrants::keys()) {
        if (std::find(differing.begin(), differing.end(), key) == differing.end()) continue;
        const auto it = VelmorGrants::names().find(key);
        if (it != VelmorGrants::names().end()) names << q(it->second);
    }
    if (names.isEmpty()) return {};
    return "Your settings file asks for something else: " + names.join(", ") +
           ". Velmor keeps the safe defaults until you say so, because the AI can write that file too.";
}

// Turns the permission state into a dot, a sentence and a button title. Only NotAsked has a title,
// since asking is the one step the page can start. Denied leaves the switch for the return at the
// end, so a value outside the enum would get that answer too.
VelmorSettingsPage::CalendarLine VelmorSettingsPage::calendarLine(CalendarState state) {
    using Dot = CalendarLine::Dot;
    switch (state) {
        case CalendarState::Unknown:
            return {Dot::None, "Checking the calendar permission…", {}};
        case CalendarState::NotAsked:
            return {Dot::Amber,
                    "Your desktop will ask once: click Allow, so Velmor can see today's calendar.",
                    "Allow the Calendar…"};
        case CalendarState::Allowed:
            return {Dot::Green, "Calendar allowed. Today shows your day.", {}};
        case CalendarState::Denied:
            break;
    }
    // There is no system setting to send the person to: the desktop's calendar service is not there.
    return {
        Dot::Amber,
        "No calendar service answered, so Velmor has nothing to read for Today. Velmor reads the "
        "calendars and task lists of evolution-data-server, where GNOME Calendar and Evolution keep them.",
        {}};
}

VelmorSettingsPage::VelmorSettingsPage(Deps parts, QWidget* parent)
    : QWidget(parent), m_parts(std::move(parts)) {
    setObjectName("VelmorSettingsPage");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sheet's dark ground shows through: the words are drawn for it, not for a system pane.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* inner = new QWidget;
    m_column = new QVBoxLayout(inner);
    m_column->setContentsMargins(40, 30, 40, 20);
    m_column->setSpacing(0);
    // setWidget() takes ownership of inner, which was made without a parent, and also turns its
    // background filling on. That is why the filling is switched off after this call and not
    // before it.
    scroll->setWidget(inner);
    inner->setAutoFillBackground(false);  // the scroll area fills what it holds; the sheet's ground shows
    // build() puts everything into m_column, so the column must exist by now. It ends with a
    // refresh of its own, so the page is already filled before the config's signals are connected.
    build();
    // New values, a changed problem and a changed saved line all lead to the same full refresh, so
    // no handler has to know which controls a change touches.
    if (m_parts.config)
        connect(m_parts.config, &VelmorConfig::revisionChanged, this, &VelmorSettingsPage::refresh);
    if (m_parts.config)
        connect(m_parts.config, &VelmorConfig::problemChanged, this, &VelmorSettingsPage::refresh);
    if (m_parts.config)
        connect(m_parts.config, &VelmorConfig::savedLineChanged, this, &VelmorSettingsPage::refresh);
}

// Appends to m_column, so the order of the calls is the order on the page. A caller that wants to
// hide the section later must keep the returned pointer; one that drops it leaves the section
// showing at all times. The object name comes from the title, so the two sections titled "What
// Velmor reads" share one.
QWidget* VelmorSettingsPage::section(const QString& title, const QString& subtitle, bool first,
                                     QWidget* content) {
    auto* s = new VelmorInkSection(title, subtitle, first, this);
    s->setObjectName("section " + title);
    s->setMaximumWidth(700);
    if (content) s->addRow(content);
    m_column->addWidget(s);
    return s;
}

// Returns an empty box that the closure below fills at each refresh. Hiding the box when there are
// no lines also takes away its bottom margin of 20, so a page without problems shows no gap.
QWidget* VelmorSettingsPage::problemLines() {
    auto* box = new QWidget(this);
    box->setObjectName("settingsProblemLines");
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 20);
    v->setSpacing(10);
    m_refreshers.push_back([this, box, v] {
        retireLayoutItems(v);
        if (!m_parts.facts.problems) return;
        const auto lines = SetupProblems::lines(m_parts.facts.problems(), false);
        for (const auto& line : lines) {
            // Copied for the click handler, because the list of lines ends with this closure.
            const auto fix = line.fix;
            v->addWidget(new VelmorInkNotice(
                VelmorInk::amber(), q(line.text), q(line.action),
                [this, fix] {
                    if (m_parts.facts.fix) m_parts.facts.fix(fix);
                    // Next turn: the refresh deletes the clicked row.
                    QMetaObject::invokeMethod(this, &VelmorSettingsPage::refresh, Qt::QueuedConnection);
                },
                box));
        }
        box->setVisible(!lines.empty());
    });
    return box;
}

// The yourAI part decides whether there is a section at all: without that factory, or when it
// returns null, the result is null and neither signedIn nor models is used. The sign-in row and
// the model list are then added only if their own parts are there.
QWidget* VelmorSettingsPage::aiSection() {
    QWidget* yours = m_parts.yourAI ? m_parts.yourAI(this) : nullptr;
    if (!yours) return nullptr;
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(yours);
    if (m_parts.signedIn) {
        QLabel* who =
            inkLabel(QString(), systemFont(12), VelmorInk::soft(),
                     InkLabel{.wrap = true, .yields = true, .maxWidth = 260, .name = "signedInAs"}, box);
        auto* row = new VelmorInkRow("Signed in as", "This is not the login Velmor expects.", who, box);
        row->setObjectName("signedInRow");
        v->addWidget(row);
        // The row is hidden while signedIn() has nothing to report. Otherwise its text is
        // replaced, and the advice that this is not the expected login shows only when the account
        // is not marked as expected.
        m_refreshers.push_back([this, row, who] {
            const auto seen = m_parts.signedIn();
            row->setVisible(seen.has_value());
            if (!seen) return;
            who->setText(q(seen->text));
            if (row->advice()) row->advice()->setVisible(!seen->expected);
        });
    }
    if (QWidget* models = m_parts.models ? m_parts.models(box) : nullptr) {
        auto* column = new QWidget(box);
        auto* cv = new QVBoxLayout(column);
        cv->setContentsMargins(0, 8, 0, 0);
        cv->setSpacing(12);
        cv->addWidget(inkLabel("The model for each task", systemFont(13.5), colorFromHex("#DDD7CC"),
                               kSetupText, column));
        cv->addWidget(models);
        v->addWidget(column);
    }
    return box;
}

// Gathers the reading permissions into one box: project folders, chats, calendar, the line about
// the settings file, and the two questions about this computer. The check boxes are made without a
// state, which the closures added here supply from the config, so a value changed in the file
// reaches them the same way as a click.
QWidget* VelmorSettingsPage::readsSection() {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    if (QWidget* list = m_parts.projectFolders ? m_parts.projectFolders(box) : nullptr) {
        auto* folders = new QWidget(box);
        folders->setObjectName("projectFolders");
        auto* fv = new QVBoxLayout(folders);
        fv->setContentsMargins(0, 0, 0, 0);
        fv->setSpacing(8);
        fv->addWidget(
            inkLabel("Project folders", systemFont(13, QFont::Medium), VelmorInk::text(), false, folders));
        fv->addWidget(list);
        v->addWidget(folders);
    }
    auto* sessions = new QCheckBox(box);
    sessions->setObjectName("readSessions");
    // clicked is sent for the user's own action only. toggled would also fire when the closure
    // below calls setChecked(), and the page would write back a value it had just read.
    connect(sessions, &QCheckBox::clicked, this,
            [this](bool on) { m_parts.config->set("read_sessions", on); });
    v->addWidget(new VelmorInkRow(
        "Your AI chats, for the morning and evening digests",
        "Default: off. When on, Velmor reads the date, the folder and the first message of each "
        "Claude Code and Codex chat on this computer.",
        sessions, box));
    auto* calendar = new QCheckBox(box);
    calendar->setObjectName("readCalendar");
    // The setting is stored before the permission is asked for, and the refresh comes last, so the
    // status line under the box appears or goes with the click.
    connect(calendar, &QCheckBox::clicked, this, [this](bool on) {
        m_parts.config->set("read_calendar", on);
        // Switching on asks for the calendar at once; switching off asks nothing.
        if (on && m_parts.calendarRequest) m_parts.calendarRequest();
        refresh();
    });
    v->addWidget(new VelmorInkRow(
        "Your calendar and reminders, for Today",
        "Default: off. When on, Velmor reads today's events (title and time only) and reminders.", calendar,
        box));
    auto* calendarBox = new QWidget(box);
    calendarBox->setObjectName("calendarLine");
    auto* cv = new QVBoxLayout(calendarBox);
    cv->setContentsMargins(0, 0, 0, 0);
    v->addWidget(calendarBox);
    // Both boxes count a missing value as off, since only a stored true equals true. With the
    // calendar off, the old status line is cleared, its box is hidden and the permission state is
    // not asked for.
    m_refreshers.push_back([this, sessions, calendar, calendarBox, cv] {
        sessions->setChecked(m_parts.config->boolValue("read_sessions") == true);
        const bool reading = m_parts.config->boolValue("read_calendar") == true;
        calendar->setChecked(reading);
        retireLayoutItems(cv);
        calendarBox->setVisible(reading);
        if (!reading) return;
        // Without a source for the state the page treats the calendar as Denied, which gives the
        // amber line without a button.
        const auto line =
            calendarLine(m_parts.calendarState ? m_parts.calendarState() : CalendarState::Denied);
        if (line.dot == CalendarLine::Dot::None) {
            cv->addWidget(inkLabel(line.text, systemFont(12), VelmorInk::dim(), kSetupText, calendarBox));
            // Under a parent that is already on screen, a layout shows a new widget only on a
            // later turn of the event loop; show() does it at once. Item 0 is the widget just
            // added, because the layout was emptied above.
            cv->itemAt(0)->widget()->show();
            return;
        }
        // A button needs both a title and something to call, so NotAsked without a calendarRequest
        // shows its sentence alone.
        std::optional<QString> button;
        if (!line.button.isEmpty() && m_parts.calendarRequest) button = line.button;
        cv->addWidget(new VelmorInkNotice(
            line.dot == CalendarLine::Dot::Green ? VelmorInk::green() : VelmorInk::amber(), line.text, button,
            [this] {
                if (m_parts.calendarRequest) m_parts.calendarRequest();
                // Queued because the refresh clears this layout, and with it the notice whose
                // handler is still running.
                QMetaObject::invokeMethod(this, &VelmorSettingsPage::refresh, Qt::QueuedConnection);
            },
            calendarBox));
        cv->itemAt(0)->widget()->show();
    });

    // The file line: config.json asks for other grants than the app keeps.
    if (m_parts.grantDifferences) {
        auto* line = new QWidget(box);
        line->setObjectName("grantsFileLine");
        auto* lv = new QVBoxLayout(line);
        lv->setContentsMargins(0, 0, 0, 0);
        lv->setSpacing(6);
        QLabel* words = inkLabel(QString(), systemFont(12), VelmorInk::amber(),
                                 InkLabel{.wrap = true, .yields = true, .name = "grantsFileWords"}, line);
        lv->addWidget(words);
        auto* take = new VelmorInkLink(
            "Use what the file says",
            [this] {
                // Both steps come before the queued refresh, which then asks grantDifferences()
                // again and hides the line if nothing differs any more.
                if (m_parts.takeGrantsFromFile) m_parts.takeGrantsFromFile();
                m_parts.config->reload();
                QMetaObject::invokeMethod(this, &VelmorSettingsPage::refresh, Qt::QueuedConnection);
            },
            line);
        take->setObjectName("grantsTakeFile");
        lv->addWidget(take, 0, Qt::AlignLeft);
        v->addWidget(line);
        // An empty text from fileLine() hides the words and the link together, so the link is
        // offered only while there is a difference to name.
        m_refreshers.push_back([this, line, words] {
            const QString text = fileLine(m_parts.grantDifferences());
            words->setText(text);
            line->setVisible(!text.isEmpty());
        });
    }

    // Not answered (no key), yes, or no.
    const auto answer = [this](const char* key) -> QVariant {
        // Each option of a choice carries a QVariant, so the missing answer needs a value of its
        // own: no stored value becomes the text "none", while a stored false stays a false.
        const auto v = m_parts.config ? m_parts.config->boolValue(key) : std::nullopt;
        return v ? QVariant(*v) : QVariant(QString("none"));
    };
    const auto store = [this](const char* key) {
        // The handler keeps key as a bare pointer, so it must be given text that outlives the
        // page, as the string literals below do.
        return [this, key](const QVariant& v) {
            if (!m_parts.config) return;
            // The type is tested and not the truth of the value, because QVariant's toBool() turns
            // the text "none" into true. A bool is stored as it is; anything else passes on no
            // value, which means not answered.
            if (v.typeId() == QMetaType::Bool)
                m_parts.config->set(key, nlohmann::json(v.toBool()));
            else
                m_parts.config->set(key, std::nullopt);
        };
    };
    auto* work =
        new VelmorInkChoice({{"Not answered", QString("none")}, {"Yes", true}, {"No, it is mine", false}},
                            answer("work_computer"), store("work_computer"), box);
    work->setObjectName("workComputer");
    v->addWidget(new VelmorInkRow("Is this a work computer?",
                                  "Default: not answered, which counts as yes. It sets the default below.",
                                  work, box));
    auto* sensitive = new VelmorInkChoice(
        {{"Follow the answer above", QString("none")}, {"Keep them", true}, {"Keep them out", false}},
        answer("sensitive_domains"), store("sensitive_domains"), box);
    sensitive->setObjectName("sensitiveDomains");
    // The advice starts with the wording for an unanswered question; the closure below replaces it
    // with the one that fits the stored answer.
    auto* sensitiveRow =
        new VelmorInkRow("Health, money and family", sensitiveAdvice(std::nullopt), sensitive, box);
    v->addWidget(sensitiveRow);
    // answer is captured by value because the local lambda is gone when the closure runs. Both
    // choices are set again at each refresh, and the advice follows work_computer and not the
    // choice beside it: storing false there turns "kept out" into "kept".
    m_refreshers.push_back([this, work, sensitive, sensitiveRow, answer] {
        work->setSelected(answer("work_computer"));
        sensitive->setSelected(answer("sensitive_domains"));
        if (sensitiveRow->advice())
            sensitiveRow->advice()->setText(sensitiveAdvice(m_parts.config->boolValue("work_computer")));
    });
    return box;
}

// These are the names as they are stored under week_ends, in the order the page offers them. The
// labels are made from them, so a day added here needs no other change on the page. The list is
// static, so the returned reference stays valid.
const std::vector<std::string>& VelmorSettingsPage::weekEnds() {
    static const std::vector<std::string> days = {"thursday", "friday", "saturday", "sunday"};
    return days;
}

QWidget* VelmorSettingsPage::weekSection() {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    v->addWidget(
        inkLabel("The last day of your week", systemFont(13, QFont::Medium), VelmorInk::text(), false, box));
    std::vector<VelmorInkChoice::Option> days;
    for (const std::string& day : weekEnds()) {
        // Only the label gets a capital: "friday" is shown as "Friday", while the option's value
        // stays "friday" for the config. Taking the first letter needs a name that is not empty.
        QString label = q(day);
        label[0] = label[0].toUpper();
        days.emplace_back(label, q(day));
    }
    // Thursday is only the starting selection; the closure below sets the stored day.
    auto* choice = new VelmorInkChoice(
        days, QString("thursday"),
        [this](const QVariant& v) {
            m_parts.config->set("week_ends", nlohmann::json(v.toString().toStdString()));
        },
        box);
    choice->setObjectName("weekEnds");
    v->addWidget(choice, 0, Qt::AlignLeft);
    v->addWidget(inkLabel(
        "Default: Thursday. The weekly review runs that evening, at 8 pm. Pick the day your week ends.",
        systemFont(12), VelmorInk::dim(), kSetupText, box));
    m_refreshers.push_back([this, choice] {
        const auto& values = m_parts.config->values();
        // find() is used only on a JSON object. For any other kind the iterator starts at end(),
        // so the test below falls to Thursday by the same path as a missing key.
        const auto it = values.is_object() ? values.find("week_ends") : values.end();
        // Absent or not a text counts as Thursday.
        choice->setSelected(QString::fromStdString(
            it != values.end() && it->is_string() ? it->get<std::string>() : std::string("thursday")));
    });
    return box;
}

// Makes one row for each entry of VelmorConfig::limitDefaults(), with its field, range, reset link
// and advice all taken from that entry. A limit added to that table therefore appears here without
// a change to this code.
QWidget* VelmorSettingsPage::advancedSection() {
    auto* box = new QWidget(this);
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    for (const auto& limit : VelmorConfig::limitDefaults()) {
        auto* control = new QWidget(box);
        auto* h = new QHBoxLayout(control);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(8);
        // A text field, not a spin box: a stored value out of range shows as it is and is never
        // clamped and written back on its own.
        auto* edit = new QLineEdit(control);
        edit->setObjectName(q("limit-" + limit.key));
        edit->setFixedWidth(70);
        edit->setValidator(new QIntValidator(limit.low, limit.high, edit));
        auto* reset = new VelmorInkLink(
            q("Reset to " + std::to_string(limit.value)),
            [this, key = limit.key, fallback = limit.value] {
                m_parts.config->set(key, nlohmann::json(fallback));
            },
            control);
        reset->setObjectName(q("reset-" + limit.key));
        h->addWidget(edit);
        h->addWidget(reset);
        const std::string key = limit.key;
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, key] {
            // Text outside low to high is not stored. It stays in the field until a refresh finds
            // the field without focus and puts the config's value back.
            if (!edit->hasAcceptableInput()) return;
            m_parts.config->set(key, nlohmann::json(edit->text().toLongLong()));
        });
        m_refreshers.push_back([this, edit, reset, key, fallback = limit.value] {
            const auto value = m_parts.config->intValue(key);
            // A field with the focus is left alone, so a refresh set off by another control cannot
            // overwrite a half-typed number. The link shows only for a stored value that differs:
            // with a default of 30, a stored 45 shows "Reset to 30", while a stored 30 or no value
            // hides it.
            if (!edit->hasFocus()) edit->setText(QString::number(value.value_or(fallback)));
            reset->setVisible(value.has_value() && *value != fallback);
        });
        v->addWidget(new VelmorInkRow(q(limit.label),
                                      q("Default: " + std::to_string(limit.value) + ". " + limit.advice),
                                      control, box));
    }
    return box;
}

// Creates the whole page from top to bottom and sorts the sections by when they may show:
// m_director, m_folderSections, or a pointer of their own where a further condition applies.
// Sections in none of these are not touched by applyFrame() and show in every state of the folder.
void VelmorSettingsPage::build() {
    auto* title = inkLabel("Settings", systemFont(22, QFont::Bold), VelmorInk::title(), false, this);
    title->setObjectName("settingsTitle");
    m_column->addWidget(title);
    m_column->addSpacing(6);
    auto* lead = inkLabel(
        "Change anything here or in your settings file; both stay the same. Each line says what it does by "
        "default.",
        systemFont(12.5), VelmorInk::faint(), true, this);
    m_column->addWidget(lead);
    m_column->addSpacing(20);
    m_column->addWidget(problemLines());
    if (m_parts.showLimits) {
        auto* limits = new VelmorInkLink("What Velmor cannot do  ↗", m_parts.showLimits, this);
        limits->setObjectName("showLimits");
        limits->setToolTip("Opens the limits page");
        m_column->addWidget(limits, 0, Qt::AlignLeft);
    }
    m_column->addSpacing(28);
    bool first = true;
    // A missing factory, or one that returns null, makes no section and gives null back. first
    // changes only once a section has really been made, so if the AI section is absent, the next
    // one that exists is drawn as the first.
    auto add = [&](const Factory& make, const QString& title, const QString& subtitle) -> QWidget* {
        QWidget* content = make ? make(this) : nullptr;
        if (!content) return nullptr;
        QWidget* made = section(title, subtitle, first, content);
        first = false;
        return made;
    };
    if (QWidget* ai = aiSection()) {
        section("Your AI", "The AI Velmor thinks with. Kept by the app, not in your folder. One at a time.",
                first, ai);
        first = false;
    }
    // The budget's lead line names the route, so it comes with the section's content.
    add(m_parts.budget, "Budget", {});
    // The floating character's settings come with the floating character.
    add(m_parts.floating, "Velmor on the screen",
        "A small Velmor that floats on the screen and keeps you company.");
    add(m_parts.reminders, "Reminders",
        "When a reminder comes due: Velmor changes shape and says it in a small bubble, and a soft chime "
        "plays. With Velmor off the screen, the desktop shows it instead.");

    // The director's sections and the folder's are all made here and shown or hidden as the folder,
    // the runner and the helper link change: the page is made once and kept.
    if (m_parts.orders)
        m_director.push_back(section(
            "Standing orders", "Rules you asked Velmor to keep. A rule is kept only when you click Keep.",
            false, new VelmorOrdersView(*m_parts.orders, this)));
    // Kept apart from m_director because it has one more condition: applyFrame() shows it only
    // while the manual has changed. That is why the model's stateChanged leads there.
    if (m_parts.manual) {
        m_manualSection = section("Your manual", {}, false, new VelmorManualCard(*m_parts.manual, this));
        connect(m_parts.manual, &VelmorManualModel::stateChanged, this, [this] { applyFrame(); });
    }
    if (m_parts.skills)
        m_director.push_back(section(
            "Your skills", "Plain-text skills you bring in yourself. You read all of one before it is kept.",
            false, new VelmorSkillsView(*m_parts.skills, this)));
    auto* does = new QWidget(this);
    auto* dv = new QVBoxLayout(does);
    dv->setContentsMargins(0, 0, 0, 0);
    for (const char* line : {"I answer from your notes, and each line says where it came from.",
                             "I file what you tell me, in the words you used.",
                             "I keep a rule only when you click Keep. You can remove it in Settings.",
                             "I remind you only when your own words ask me to.",
                             "I read only your Velmor folder and the folders you chose.",
                             "If I change something by mistake, I put it back and tell you.",
                             "I do not explain how I am built."})
        dv->addWidget(inkLabel(line, systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, does));
    m_director.push_back(section("What Velmor does", {}, false, does));
    auto* cant = new QWidget(this);
    auto* cv = new QVBoxLayout(cant);
    cv->setContentsMargins(0, 0, 0, 0);
    for (const char* line :
         {"Until Velmor's own storage is built, its files sit in a plain folder on this computer. Anyone "
          "who can log in as you can read them.",
          "Claude Code keeps its own copy of what you type here.",
          "What you type is kept as typed: 30 days on a work computer, until you change it.",
          "The secret pass misses some secrets.",
          "Closing a project's report here does not update where that project stands; its own Claude "
          "Code still has to read it.",
          "Your own add-ons work in the chat outside Velmor's limits; switch one on under Your add-ons "
          "to be asked before each call to it."})
        cv->addWidget(inkLabel(line, systemFont(12), VelmorInk::dim(), kSetupText, cant));
    m_director.push_back(section("What Velmor can't promise", {}, false, cant));

    m_folderSections.push_back(section("What Velmor reads",
                                       "Nothing outside your folder is read until you switch it on here.",
                                       false, readsSection()));
    m_folderSections.push_back(section("Your week", {}, false, weekSection()));
    // add() returns null for a part that is absent. Leaving those out lets applyFrame() call
    // setVisible() on every entry of the list without a test.
    auto keep = [this](QWidget* made) {
        if (made) m_folderSections.push_back(made);
    };
    keep(add(m_parts.history, "History", {}));
    keep(add(m_parts.care, "Care",
             "Small reminders to look after yourself, coming soon. What you set now will be used then. They "
             "will use the same card and their own chime. They follow your time at the computer, not a "
             "clock, and by default they wait during a call or a meeting."));
    m_folderSections.push_back(section("Advanced",
                                       "Limits the folder checks keep. The defaults suit most people.", false,
                                       advancedSection()));
    // This section stays out of m_folderSections because an own folder is not enough to show it:
    // followAddOns() also looks at the pairing and at the content's own state. The content pointer
    // is needed for that, so add() is not used here.
    if (QWidget* content = m_parts.addOns ? m_parts.addOns(this) : nullptr) {
        m_addOns =
            section("Your add-ons",
                    "Your own add-ons work outside Velmor's limits, as they do in your terminal. Switch "
                    "one on and Velmor asks you before each call to it.",
                    first, content);
        first = false;
        // The switches hide themselves while the helper is not paired; the section, title and all,
        // goes with them.
        m_addOnsContent = content;
        // With the filter in place, eventFilter() hears when the content shows or hides itself and
        // can let the section follow at once, without waiting for a refresh.
        content->installEventFilter(this);
    }
    // The counterpart of m_folderSections: applyFrame() shows this note exactly when those are
    // hidden, with a text for the demo folder and another for no chosen folder.
    m_folderNoteText = inkLabel(QString(), systemFont(12), VelmorInk::dim(), kSetupText, this);
    m_folderNoteText->setObjectName("folderNote");
    m_folderNote = section("What Velmor reads", {}, false, m_folderNoteText);
    // The version and the update page; updates come through the system's package manager.
    auto* version = new QWidget(this);
    auto* vv = new QVBoxLayout(version);
    vv->setContentsMargins(0, 0, 0, 0);
    vv->setSpacing(6);
    auto* vh = new QHBoxLayout();
    vh->setContentsMargins(0, 0, 0, 0);
    vh->setSpacing(8);
    vv->addLayout(vh);
    vh->addWidget(inkLabel("Velmor does not go online to look for a newer version.", systemFont(12),
                           VelmorInk::dim(), kSetupText, version));
    // A desktop with no browser opens nothing: the page says so under the link.
    auto* notOpened = inkLabel(QString(), systemFont(12), VelmorInk::dim(), kSetupText, version);
    notOpened->setObjectName("updatesNotOpened");
    notOpened->hide();
    auto* check = new VelmorInkLink(
        "Check for updates",
        [this, notOpened = QPointer<QLabel>(notOpened)] {
            // The answer may come after the label has been deleted. QPointer turns null in that
            // case, so both this handler and the callback inside it test it before use.
            if (!notOpened || !m_parts.checkForUpdates) return;
            // The reason from the last try is hidden first, so a line under the link belongs to
            // the latest click.
            notOpened->hide();
            m_parts.checkForUpdates([notOpened](const std::string& why) {
                if (!notOpened) return;
                notOpened->setText(q(why));
                notOpened->show();
            });
        },
        version);
    check->setObjectName("checkForUpdates");
    vh->addWidget(check);
    vh->addStretch(1);
    vv->addWidget(notOpened);
    // An empty version gives the title "Velmor unknown". The section is kept in no list, so it
    // shows without a chosen folder as well.
    section(q("Velmor " + (m_parts.version.empty() ? std::string("unknown") : m_parts.version)), {}, false,
            version);

    auto* end = new QWidget(this);
    auto* ev = new QVBoxLayout(end);
    ev->setContentsMargins(0, 0, 0, 0);
    m_column->addWidget(end);
    // The last line of the page reports on the config: a problem comes before the saved line, so
    // the two are not shown together, and with neither the place stays empty.
    m_refreshers.push_back([this, end, ev] {
        retireLayoutItems(ev);
        if (!m_parts.config) return;
        if (m_parts.config->problem())
            ev->addWidget(new VelmorInkNotice(VelmorInk::amber(), q(*m_parts.config->problem()), std::nullopt,
                                              {}, end));
        else if (m_parts.config->savedLine())
            ev->addWidget(
                inkLabel(q(*m_parts.config->savedLine()), systemFont(12), VelmorInk::dim(), kSetupText, end));
    });
    // The stretch takes up spare height, so the sections stay together at the top of a tall
    // window.
    m_column->addStretch(1);
    // This has to come last: applyFrame() uses m_folderNote and m_folderNoteText without a null
    // test, and a closure added after this call would not run until the next refresh.
    refresh();
}

// Decides which sections show, from the folder, the demo flag and the runner. The missing
// callbacks have different meanings: no folderChosen counts as no folder, no isDemo as not a demo,
// and no directorReady as ready. A chosen demo folder gives own = false, so the director's and the
// folder's sections are hidden and the note shows the demo text.
void VelmorSettingsPage::applyFrame() {
    const bool chosen = m_parts.folderChosen && m_parts.folderChosen();
    const bool demo = m_parts.isDemo && m_parts.isDemo();
    const bool own = chosen && !demo;
    // Stored for followAddOns(), which also runs from the event filter, where the folder is not
    // asked about again.
    m_ownFolder = own;
    // The director's sections need a runner that keeps records, orders and files, and the user's own
    // folder: the demo folder's orders and skills are not the user's.
    const bool director = own && (!m_parts.directorReady || m_parts.directorReady());
    for (QWidget* w : m_director) w->setVisible(director);
    if (m_manualSection) m_manualSection->setVisible(director && m_parts.manual->changed());
    // Holds only on the step from hidden to shown while the page is on screen. Before that,
    // loading is left to visited(), which passes the same keys to once().
    if (director && !m_directorShown && m_parts.visit && isVisible()) {
        // They came into view during this visit: their lists load now, not on the next visit.
        if (m_parts.orders) m_parts.visit->once("orders", [this] { m_parts.orders->reload(); });
        if (m_parts.skills) m_parts.visit->once("skills", [this] { m_parts.skills->reload(); });
    }
    // Set after the test above, which compares with the previous call; set any earlier, it would
    // keep the condition from ever holding.
    m_directorShown = director;
    for (QWidget* w : m_folderSections) w->setVisible(own);
    followAddOns();
    m_folderNote->setVisible(!own);
    m_folderNoteText->setText(
        demo ? "This is Zazo's made-up folder: its settings are not yours to change here."
             : "Choose your Velmor folder first: these settings live in it.");
}

void VelmorSettingsPage::followAddOns() {
    if (!m_addOns) return;
    const bool paired = !m_parts.linkPaired || m_parts.linkPaired();
    // isHidden() tells whether the content itself was hidden, whatever its parents do. isVisible()
    // would be false whenever the section around it is hidden, so a section hidden once could not
    // come back. No linkPaired callback counts as paired.
    m_addOns->setVisible(m_ownFolder && paired && m_addOnsContent && !m_addOnsContent->isHidden());
}

bool VelmorSettingsPage::eventFilter(QObject* watched, QEvent* event) {
    // These two events are sent when the content itself is shown or hidden, even while its section
    // is hidden; a plain Show would not arrive then. Hiding the section does not send them to the
    // content, so followAddOns() does not set itself off again. The event is passed on in either
    // case.
    if (watched == m_addOnsContent &&
        (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent))
        followAddOns();
    return QWidget::eventFilter(watched, event);
}

// The frame comes first and works without a config. The closures then run in the order they were
// added, and several use the config without a test, so the early return protects them. They hold
// plain pointers to widgets made in build(), so none of those widgets may be deleted while the
// page lives.
void VelmorSettingsPage::refresh() {
    applyFrame();
    if (!m_parts.config) return;
    for (const auto& r : m_refreshers) r();
}

// Runs at each show of the page. The manual is checked every time, while orders and skills go
// through once() under their own keys. Without a visit object nothing is loaded here, the manual's
// check included.
void VelmorSettingsPage::visited() {
    if (!m_parts.visit) return;
    m_parts.visit->rise();
    if (m_parts.manual) m_parts.manual->check();
    if (m_parts.orders) m_parts.visit->once("orders", [this] { m_parts.orders->reload(); });
    if (m_parts.skills) m_parts.visit->once("skills", [this] { m_parts.skills->reload(); });
}

// The config is read again first, so that what follows works with the present file. The refresh at
// the end is needed even if reload() has already set one off, because the config's signals say
// nothing about the other sources.
void VelmorSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_parts.config) m_parts.config->reload();
    if (m_parts.shown) m_parts.shown();
    visited();
    refresh();  // the calendar's state, the login and the sections shown are read afresh
}

}  // namespace velmor
