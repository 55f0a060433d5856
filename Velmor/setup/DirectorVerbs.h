#pragma once
// What the director models (manual, standing orders, skills) need of the runner: the readiness
// test (the installed runner takes "record", "orders" and "file", and a folder is chosen) and the
// verb wrappers. The shell wires VelmorVerbs in; tests hand in fakes. Main thread.

#include <functional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorVerbs.h"

namespace velmor {

struct DirectorVerbs {
    template <typename T>
    using Done = std::function<void(VelmorVerbs::Reply<T>)>;

    std::function<bool()> ready;
    // The made-up person's folder is in use: its manual is not the person's to look at or accept.
    std::function<bool()> demo;
    std::function<void(Done<VelmorVerbs::Manual>)> manual;
    std::function<void(const std::string& sha, VelmorVerbs::Why)> acceptManual;
    std::function<void(Done<std::vector<VelmorVerbs::Order>>)> orders;
    std::function<void(const std::string& action, const std::string& token, VelmorVerbs::Why)> changeOrder;
    std::function<void(Done<std::vector<VelmorVerbs::Skill>>)> skills;
    std::function<void(const std::string& text, Done<VelmorVerbs::PendingSkill>)> importSkill;
    std::function<void(const std::string& token, VelmorVerbs::Why)> bringSkill;
    std::function<void(const std::string& name, VelmorVerbs::Why)> removeSkill;

    // The wrappers of one VelmorVerbs, with the readiness test given.
    static DirectorVerbs of(VelmorVerbs& verbs, std::function<bool()> ready);
};

}  // namespace velmor
