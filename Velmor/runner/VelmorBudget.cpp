/*
 * Keeps the spending limits of the current route in m_limits, turns limits into runner flags and
 * collects the spend figures from the ledger. Construction migrates each route's old map, then
 * loads the stored limits. A setter changes m_limits, writes the route's entries back and emits
 * changed(). flags() answers from m_limits for the current route and reads the settings for
 * another one. After the route has switched, routeChanged() must be called, since that is where
 * the new route is fetched, its limits loaded and the old spend dropped.
 */
#include "Velmor/runner/VelmorBudget.h"

#include <QPointer>
#include <QVariantMap>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

namespace {

// The runner reads at most seven digits before the point; a cap past that (or infinite) is no cap.
constexpr double kNoCapFrom = 1e7;

// NaN fails the first comparison, so it becomes 0.00 just as a negative amount does. 2.5 gives
// "2.50", while 10000000 or infinity gives "none".
std::string money(double amount) {
    if (!(amount >= 0) || std::isnan(amount)) amount = 0;
    if (amount >= kNoCapFrom) return "none";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", amount);
    return buf;
}

bool isNumber(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Float:
            return true;
        case QMetaType::QString: {
            // INI files give numbers back as text.
            bool ok = false;
            v.toString().toDouble(&ok);
            return ok;
        }
        default:
            return false;
    }
}

// Text must be exactly "true" or "false". QVariant::toBool() would read other words, such as "no",
// as true, so callers check here before converting.
bool isFlag(const QVariant& v) {
    if (v.typeId() == QMetaType::Bool) return true;
    return v.typeId() == QMetaType::QString && (v.toString() == "true" || v.toString() == "false");
}

}  // namespace

std::string VelmorBudget::rawValue(Kind kind) {
    switch (kind) {
        case Kind::Jobs:
            return "jobs";
        case Kind::Buttons:
            return "buttons";
        case Kind::Chat:
            return "chat";
    }
    return "jobs";
}

std::optional<VelmorBudget::Kind> VelmorBudget::kindOf(const std::string& verb) {
    if (verb == "job") return Kind::Jobs;
    if (verb == "skill" || verb == "act") return Kind::Buttons;
    if (verb == "ask" || verb == "file" || verb == "chat") return Kind::Chat;
    return std::nullopt;
}

// Other routes are joined with a dot, not a slash. A slash would put them inside the ClaudeLogin
// group, and migrate() removing that group would wipe their limits too.
std::string VelmorBudget::key(VelmorRoute route) {
    if (route == VelmorRoute::ClaudeLogin) return defaults::kBudget;
    return std::string(defaults::kBudget) + "." + velmor::rawValue(route);
}

// A route with a key caps all three kinds, at 2.00 a day and 20.00 a month. One without a key caps
// jobs only, at 3.00 a day; its 30.00 month cap is held ready but switched off.
VelmorBudget::Limits VelmorBudget::defaults(VelmorRoute route) {
    Limits l;
    const bool keyed = routeNeedsKey(route);
    l.on = {{Kind::Jobs, true}, {Kind::Buttons, keyed}, {Kind::Chat, keyed}};
    l.day = keyed ? 2.0 : 3.0;
    l.monthOn = keyed;
    l.month = keyed ? 20.0 : 30.0;
    return l;
}

VelmorBudget::VelmorBudget(QSettings& settings, VelmorRunner& runner,
                           std::function<VelmorRoute()> currentRoute, QObject* parent)
    : QObject(parent), m_settings(settings), m_runner(runner), m_currentRoute(std::move(currentRoute)) {
    // The start route comes from the settings, with ClaudeLogin for a missing or unknown name. The
    // m_currentRoute callback is first used in routeChanged().
    m_route = routeFromRaw(m_settings.value(defaults::kRoute).toString().toStdString())
                  .value_or(VelmorRoute::ClaudeLogin);
    m_limits = defaults(VelmorRoute::ClaudeLogin);
    // Must come before load(): stored() reads plain entries only, so limits still kept as a map
    // would load as the defaults.
    for (VelmorRoute route : kAllRoutes) migrate(route);
    load();
}

std::vector<QString> VelmorBudget::entries() {
    std::vector<QString> names;
    for (Kind kind : kKinds) names.push_back("on/" + QString::fromStdString(rawValue(kind)));
    names.insert(names.end(), {"day", "monthOn", "month"});
    return names;
}

void VelmorBudget::migrate(VelmorRoute route) {
    // Earlier versions kept a route's limits as one serialized map, which nobody can edit by hand.
    const QString group = QString::fromStdString(key(route));
    // Valid only when a value sits under the group name itself. Plain entries below it do not
    // count, so a route that is already migrated returns here.
    const QVariant old = m_settings.value(group);
    if (!old.isValid()) return;
    std::vector<std::pair<QString, QVariant>> kept;
    const QVariantMap map = old.typeId() == QMetaType::QVariantMap ? old.toMap() : QVariantMap{};
    const QVariantMap on =
        map.value("on").typeId() == QMetaType::QVariantMap ? map.value("on").toMap() : QVariantMap{};
    for (const QString& name : entries()) {
        const QString path = group + "/" + name;
        // A plain entry already there was written later than the map: it wins.
        if (m_settings.contains(path)) {
            kept.emplace_back(path, m_settings.value(path));
            continue;
        }
        // "on/jobs" is looked up as "jobs" in the nested map, "day" in the outer one. A value of
        // the wrong type is dropped, and stored() then gives that entry's default.
        const QVariant value = name.startsWith("on/") ? on.value(name.mid(3)) : map.value(name);
        const bool flag = name.startsWith("on/") || name == "monthOn";
        if (flag ? isFlag(value) : isNumber(value)) kept.emplace_back(path, value);
    }
    m_settings.remove(group);  // the map and every entry under its name; the kept ones go back
    for (const auto& [path, value] : kept) m_settings.setValue(path, value);
}

// Starts from the route's defaults and replaces a limit only where its entry has the right type.
// Every kind therefore has a value in the map, which the at() calls in flags(), save() and on()
// rely on.
VelmorBudget::Limits VelmorBudget::stored(VelmorRoute route) const {
    Limits l = defaults(route);
    const QString group = QString::fromStdString(key(route)) + "/";
    auto entry = [&](const QString& name) { return m_settings.value(group + name); };
    for (Kind kind : kKinds) {
        const QVariant flag = entry("on/" + QString::fromStdString(rawValue(kind)));
        if (isFlag(flag)) l.on[kind] = flag.toBool();
    }
    if (isNumber(entry("day"))) l.day = entry("day").toDouble();
    if (isFlag(entry("monthOn"))) l.monthOn = entry("monthOn").toBool();
    if (isNumber(entry("month"))) l.month = entry("month").toDouble();
    return l;
}

// With the defaults, "job" on ClaudeLogin gives --day 3.00, and "chat" on a route with a key gives
// --day 2.00 --month 20.00. An unknown verb gives no flags.
std::vector<std::string> VelmorBudget::flags(const std::string& verb, VelmorRoute route) const {
    auto kind = kindOf(verb);
    if (!kind) return {};
    const Limits l = route == m_route ? m_limits : stored(route);
    const bool keyed = routeNeedsKey(route);
    if (l.on.at(*kind)) {
        std::vector<std::string> out = {"--day", money(l.day)};
        if (l.monthOn) {
            out.insert(out.end(), {"--month", money(l.month)});
        } else if (keyed) {
            out.insert(out.end(), {"--month", "none"});
        }
        return out;
    }
    // A route with a key states "none" outright for an uncapped kind; the others pass no flag at
    // all.
    if (keyed) return {"--day", "none", "--month", "none"};
    return {};
}

// m_loading makes save() a no-op while the limits are being replaced. It is cleared before
// changed() goes out, so a listener that calls a setter still gets its change saved.
void VelmorBudget::load() {
    m_loading = true;
    m_limits = stored(m_route);
    m_loading = false;
    emit changed();
}

void VelmorBudget::save() {
    if (m_loading) return;
    // Plain entries, one a line under the route's name, so the settings file can be edited by hand.
    const QString group = QString::fromStdString(key(m_route)) + "/";
    for (Kind kind : kKinds)
        m_settings.setValue(group + "on/" + QString::fromStdString(rawValue(kind)), m_limits.on.at(kind));
    m_settings.setValue(group + "day", m_limits.day);
    m_settings.setValue(group + "monthOn", m_limits.monthOn);
    m_settings.setValue(group + "month", m_limits.month);
}

void VelmorBudget::setOn(Kind kind, bool on) {
    m_limits.on[kind] = on;
    save();
    emit changed();
}

// The cap is stored as given; negative or huge values are only dealt with in money(), when flags
// are built.
void VelmorBudget::setDayCap(double cap) {
    m_limits.day = cap;
    save();
    emit changed();
}

void VelmorBudget::setMonthOn(bool on) {
    m_limits.monthOn = on;
    save();
    emit changed();
}

void VelmorBudget::setMonthCap(double cap) {
    m_limits.month = cap;
    save();
    emit changed();
}

void VelmorBudget::routeChanged() {
    if (m_currentRoute) m_route = m_currentRoute();
    load();
    // The spend shown so far was read for the previous route, so it is cleared and published as
    // unknown until refresh() gets an answer.
    m_today.reset();
    m_month.reset();
    emit changed();
    refresh();
}

void VelmorBudget::refresh() {
    // The answer may arrive after this object is gone; the guarded pointer is then null and the
    // callback does nothing.
    QPointer<VelmorBudget> self(this);
    m_runner.json({"ledger", "--json"}, std::nullopt, [self](const auto& object, const auto&) {
        // Without a ledger object the last figures stay. With one, a missing or non-numeric amount
        // becomes unknown instead of keeping its old value.
        if (!self || !object) return;
        auto number = [&](const char* key) -> std::optional<double> {
            auto it = object->find(key);
            if (it == object->end() || !it->is_number()) return std::nullopt;
            return it->template get<double>();
        };
        self->m_today = number("today_usd");
        self->m_month = number("month_usd");
        auto kind = object->find("cost_kind");
        self->m_listPrice =
            kind != object->end() && kind->is_string() && kind->template get<std::string>() == "list-price";
        emit self->changed();
    });
}

}  // namespace velmor
