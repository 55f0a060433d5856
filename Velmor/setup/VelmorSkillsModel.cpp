/*
 * Takes a skill from pasted text to the kept list through the verbs it was given. read() turns the
 * text into a pending skill, didShow() unlocks bring(), and a successful bring clears the text and
 * reloads the list. Replies land in callbacks holding a QPointer, so one that arrives after the
 * model is destroyed does nothing.
 */
#include "Velmor/setup/VelmorSkillsModel.h"

#include <QPointer>

namespace velmor {

VelmorSkillsModel::VelmorSkillsModel(DirectorVerbs verbs, QObject* parent)
    : QObject(parent), m_verbs(std::move(verbs)) {}

bool VelmorSkillsModel::canRead() const {
    return !m_reading && pasted.find_first_not_of(" \t\r\n") != std::string::npos;
}

void VelmorSkillsModel::reload() {
    if (!m_verbs.ready || !m_verbs.ready() || !m_verbs.skills) return;
    const std::uint64_t number = ++m_asked;
    QPointer<VelmorSkillsModel> self(this);
    m_verbs.skills([self, number](VelmorVerbs::Reply<std::vector<VelmorVerbs::Skill>> reply) {
        // With requests 1 and 2 out and 2 answered first, m_applied is 2 and the late reply 1 is
        // dropped.
        if (!self || number < self->m_applied) return;
        self->m_applied = number;
        self->m_skills = std::move(reply.value);
        // A good reply leaves m_problem alone, so a refusal from remove() survives the reload that
        // follows it.
        if (reply.why) self->m_problem = std::move(reply.why);
        emit self->stateChanged();
    });
}

void VelmorSkillsModel::read() {
    if (!canRead() || !m_verbs.importSkill) return;
    m_reading = true;
    m_problem.reset();
    // Dropping the old skill and its shown mark keeps canBring() false until the new text has been
    // on screen.
    m_pending.reset();
    m_shown = false;
    emit stateChanged();
    QPointer<VelmorSkillsModel> self(this);
    m_verbs.importSkill(pasted, [self](VelmorVerbs::Reply<VelmorVerbs::PendingSkill> reply) {
        if (!self) return;
        self->m_reading = false;
        self->m_pending = std::move(reply.value);
        self->m_problem = std::move(reply.why);
        emit self->stateChanged();
    });
}

void VelmorSkillsModel::didShow() {
    if (!m_pending || m_shown) return;
    m_shown = true;
    emit stateChanged();
}

void VelmorSkillsModel::bring() {
    if (!canBring() || !m_verbs.bringSkill) return;
    QPointer<VelmorSkillsModel> self(this);
    m_verbs.bringSkill(m_pending->token, [self](std::optional<std::string> why) {
        if (!self) return;
        if (why) {
            // The pending skill and its shown mark stay, so bring() can be tried again.
            self->m_problem = std::move(why);
            emit self->stateChanged();
            return;
        }
        self->m_pending.reset();
        self->m_shown = false;
        self->pasted.clear();
        emit self->stateChanged();
        self->reload();
    });
}

void VelmorSkillsModel::notNow() {
    // The pasted text is kept, so the same skill can be read again.
    m_pending.reset();
    m_shown = false;
    emit stateChanged();
}

void VelmorSkillsModel::remove(const VelmorVerbs::Skill& skill) {
    if (!m_verbs.removeSkill) return;
    QPointer<VelmorSkillsModel> self(this);
    m_verbs.removeSkill(skill.name, [self](std::optional<std::string> why) {
        if (!self) return;
        self->m_problem = std::move(why);
        emit self->stateChanged();
        self->reload();
    });
}

}  // namespace velmor
