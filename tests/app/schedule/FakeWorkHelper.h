#pragma once
// A helper link for the background-work model that keeps every request, typed, for the test to
// answer: `ok(reply)`, `ok()` for a verb that answers nothing, or `no(sentence)`.

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/schedule/WorkHelperLink.h"

namespace velmor::testing {

class FakeWorkHelper final : public WorkHelperLink {
public:
    // A typed reply of the verb, or the sentence the person reads.
    struct Reply {
        std::any value;
        std::optional<std::string> why;
    };
    struct Request {
        std::string verb;
        std::any given;  // the verb's request; empty for the verbs that send none
        std::function<void(Reply)> done;

        template <typename T>
        const T* as() const {
            return std::any_cast<T>(&given);
        }
    };

    void check(const WorkCheckWire& check, Done<WorkPlanWire> done) override {
        hold("work-check", check, std::move(done));
    }
    void start(const WorkStartWire& start, Done<Taken> done) override {
        hold("work-start", start, std::move(done));
    }
    void list(Done<WorkListWire> done) override { hold("work-list", {}, std::move(done)); }
    void drive(const WorkPieceWire& piece, bool again, Done<WorkDriveWire> done) override {
        hold(again ? "work-reopen" : "work-drive", piece, std::move(done));
    }
    void looked(const WorkPieceWire& piece, Done<Taken> done) override {
        hold("work-looked", piece, std::move(done));
    }
    void fresh(Done<Taken> done) override { hold("work-fresh", {}, std::move(done)); }

    // Takes the oldest request of that verb.
    Request take(const std::string& verb) {
        auto it = std::find_if(requests.begin(), requests.end(), [&](auto& r) { return r.verb == verb; });
        if (it == requests.end()) {
            ADD_FAILURE() << "no " << verb << " request";
            return {verb, {}, [](Reply) {}};
        }
        Request r = std::move(*it);
        requests.erase(it);
        return r;
    }
    int count(const std::string& verb) const {
        return static_cast<int>(
            std::count_if(requests.begin(), requests.end(), [&](auto& r) { return r.verb == verb; }));
    }

    std::deque<Request> requests;

private:
    template <typename T>
    void hold(const std::string& verb, std::any given, Done<T> done) {
        requests.push_back({verb, std::move(given), [done = std::move(done)](Reply reply) {
                                if (reply.why) return done(*reply.why);
                                auto* value = std::any_cast<T>(&reply.value);
                                done(value ? *value : T{});
                            }});
    }
};

inline FakeWorkHelper::Reply ok(std::any value = {}) {
    return {std::move(value), std::nullopt};
}
inline FakeWorkHelper::Reply no(const std::string& why) {
    return {{}, why};
}

}  // namespace velmor::testing
