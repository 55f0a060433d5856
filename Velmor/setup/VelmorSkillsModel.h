#pragma once
// The person's skills: the list, and bringing one in only after its whole text was on screen.
// Lists are numbered and an older reply never replaces a newer one. Main thread.

#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/setup/DirectorVerbs.h"

namespace velmor {

class VelmorSkillsModel : public QObject {
    Q_OBJECT
public:
    explicit VelmorSkillsModel(DirectorVerbs verbs, QObject* parent = nullptr);

    std::string pasted;
    const std::optional<std::vector<VelmorVerbs::Skill>>& skills() const { return m_skills; }
    const std::optional<VelmorVerbs::PendingSkill>& pending() const { return m_pending; }
    const std::optional<std::string>& problem() const { return m_problem; }
    bool reading() const { return m_reading; }
    bool shown() const { return m_shown; }
    bool canBring() const { return m_pending && m_shown; }
    bool canRead() const;

    void reload();
    void read();
    void didShow();
    void bring();
    void notNow();
    void remove(const VelmorVerbs::Skill& skill);

signals:
    void stateChanged();

private:
    DirectorVerbs m_verbs;
    std::optional<std::vector<VelmorVerbs::Skill>> m_skills;
    std::optional<VelmorVerbs::PendingSkill> m_pending;
    std::optional<std::string> m_problem;
    bool m_reading = false;
    bool m_shown = false;
    std::uint64_t m_asked = 0;
    std::uint64_t m_applied = 0;
};

}  // namespace velmor
