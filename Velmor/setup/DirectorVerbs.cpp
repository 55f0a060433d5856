/*
 * Fills a DirectorVerbs with lambdas that pass each call on to one VelmorVerbs. The demo test is
 * not set here, and calling an empty std::function throws, so whoever calls demo must set or test
 * it first.
 */
#include "Velmor/setup/DirectorVerbs.h"

namespace velmor {

DirectorVerbs DirectorVerbs::of(VelmorVerbs& verbs, std::function<bool()> ready) {
    DirectorVerbs d;
    d.ready = std::move(ready);
    // The lambdas keep this bare pointer, so verbs must outlive the result and its copies.
    VelmorVerbs* v = &verbs;
    d.manual = [v](Done<VelmorVerbs::Manual> done) { v->manual(std::move(done)); };
    d.acceptManual = [v](const std::string& sha, VelmorVerbs::Why done) {
        v->acceptManual(sha, std::move(done));
    };
    d.orders = [v](Done<std::vector<VelmorVerbs::Order>> done) { v->orders(std::move(done)); };
    d.changeOrder = [v](const std::string& action, const std::string& token, VelmorVerbs::Why done) {
        // A token that fails passable() is not put into the runner's arguments; done then gets
        // kBadWord before this call returns.
        if (!VelmorVerbs::passable(token)) return done(std::string(VelmorVerbs::kBadWord));
        v->run({"orders", action, token}, std::nullopt,
               [done = std::move(done)](VelmorVerbs::Answer a) { done(a.why()); });
    };
    d.skills = [v](Done<std::vector<VelmorVerbs::Skill>> done) { v->skills(std::move(done)); };
    d.importSkill = [v](const std::string& text, Done<VelmorVerbs::PendingSkill> done) {
        v->importSkill(text, std::move(done));
    };
    d.bringSkill = [v](const std::string& token, VelmorVerbs::Why done) {
        v->bringSkill(token, std::move(done));
    };
    d.removeSkill = [v](const std::string& name, VelmorVerbs::Why done) {
        if (!VelmorVerbs::passable(name)) return done(std::string(VelmorVerbs::kBadWord));
        v->run({"skills", "remove", name}, std::nullopt,
               [done = std::move(done)](VelmorVerbs::Answer a) { done(a.why()); });
    };
    return d;
}

}  // namespace velmor
