#pragma once
// The settings visit counter: it rises each time the settings page comes on screen or the sheet
// moves to it, and once(key, run) runs a view's load at most once per visit. Main thread.

#include <functional>
#include <map>
#include <string>

namespace velmor {

class VelmorSettingsVisit {
public:
    int n() const { return m_n; }
    void rise() { ++m_n; }
    // Runs `run` unless it already ran for `key` in this visit.
    void once(const std::string& key, const std::function<void()>& run) {
        auto [it, fresh] = m_noted.try_emplace(key, m_n);
        if (!fresh && it->second == m_n) return;
        it->second = m_n;
        if (run) run();
    }

private:
    int m_n = 1;
    std::map<std::string, int> m_noted;
};

}  // namespace velmor
