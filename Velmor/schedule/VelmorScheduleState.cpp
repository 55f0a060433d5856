/*
 * Remembers, between launches, which scheduled jobs are on and up to which moment each one's due
 * runs are covered. load fills the two maps from the settings and save writes them back. After
 * each list read meet brings the maps in line with the jobs, and due then compares each covered
 * moment with the schedule rules to name what must run. meet has to come before due for a new job,
 * since due passes over a name that lacks an entry in either map.
 */
#include "Velmor/schedule/VelmorScheduleState.h"

#include <QSettings>
#include <QVariantMap>
#include <algorithm>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/schedule/VelmorSchedule.h"

namespace velmor {

VelmorScheduleState VelmorScheduleState::load(QSettings& settings) {
    VelmorScheduleState state;
    const QVariant on = settings.value(defaults::kScheduledOn);
    if (on.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = on.toMap();
        // The flags are taken over together or not at all, so one value of another type leaves the
        // whole map empty; meet then treats those jobs as off until now.
        bool allFlags = std::all_of(map.begin(), map.end(),
                                    [](const QVariant& v) { return v.typeId() == QMetaType::Bool; });
        if (allFlags)
            for (auto it = map.begin(); it != map.end(); ++it)
                state.on[it.key().toStdString()] = it->toBool();
    }
    const QVariant covered = settings.value(defaults::kScheduledCovered);
    if (covered.typeId() == QMetaType::QVariantMap) {
        const QVariantMap map = covered.toMap();
        // Several number types are let through because a settings backend may hand a stored double
        // back as a whole number.
        bool allNumbers = std::all_of(map.begin(), map.end(), [](const QVariant& v) {
            auto type = v.typeId();
            return type == QMetaType::Double || type == QMetaType::Int || type == QMetaType::LongLong ||
                   type == QMetaType::Float;
        });
        if (allNumbers)
            for (auto it = map.begin(); it != map.end(); ++it)
                state.covered[it.key().toStdString()] = it->toDouble();
    }
    return state;
}

void VelmorScheduleState::save(QSettings& settings) const {
    QVariantMap onMap, coveredMap;
    for (const auto& [name, flag] : on) onMap.insert(QString::fromStdString(name), flag);
    for (const auto& [name, moment] : covered) coveredMap.insert(QString::fromStdString(name), moment);
    settings.setValue(defaults::kScheduledOn, onMap);
    settings.setValue(defaults::kScheduledCovered, coveredMap);
    settings.sync();
}

bool VelmorScheduleState::meet(const std::vector<VelmorScheduledJob>& jobs, double now) {
    bool changed = false;
    for (const auto& job : jobs) {
        const bool listed = job.isOn();
        auto seen = on.find(job.name);
        // A job not seen before counts as off here, so one that is first listed as on starts with
        // a fresh covered moment.
        const bool offHere = seen == on.end() || !seen->second;
        if (!covered.count(job.name) || (listed && offHere)) {
            // Covering up to now means the times that passed while the job was off or unknown are
            // not owed.
            double moment = now;
            if (!job.done.value_or(false) && job.at) {
                // A one-shot that already ran for its time (switched off here while the list still
                // says on) is not owed again.
                auto had = covered.find(job.name);
                // next looks strictly after the covered moment, so one second before `at` keeps
                // the one-shot due. With at = 1000, now = 1500 and nothing covered, the moment is
                // 999 and the job is due at once; with 1200 covered it becomes 1500 and nothing is
                // owed. An `at` still ahead needs no such step, since now lies before it.
                if (auto at = VelmorSchedule::date(*job.at);
                    at && *at - 1 < now && (had == covered.end() || had->second < *at))
                    moment = *at - 1;
            }
            covered[job.name] = moment;
            changed = true;
        }
        if (seen == on.end() || seen->second != listed) {
            on[job.name] = listed;
            changed = true;
        }
    }
    return changed;
}

std::vector<std::string> VelmorScheduleState::due(const std::vector<VelmorScheduledJob>& jobs, double now,
                                                  const icu::TimeZone& zone) const {
    std::vector<std::pair<double, std::string>> found;
    for (const auto& job : jobs) {
        auto flag = on.find(job.name);
        if (flag == on.end() || !flag->second) continue;
        auto moment = covered.find(job.name);
        if (moment == covered.end()) continue;
        auto next = VelmorSchedule::next(job, moment->second, zone);
        if (next && *next <= now) found.emplace_back(*next, job.name);
    }
    // Jobs due at the same second keep their order in the list.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (auto& [when, name] : found) names.push_back(std::move(name));
    return names;
}

}  // namespace velmor
