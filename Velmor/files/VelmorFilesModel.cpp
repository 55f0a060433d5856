/*
 * Keeps the page's state on the main thread and refills its file groups from a worker thread. A
 * refresh either starts a walk or parks the folder; the queued result replaces the groups, clears
 * the loading flag, then starts any parked folder. Setters and finished walks share one signal
 * without arguments, so a listener has to read the getters again.
 */
#include "Velmor/files/VelmorFilesModel.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace velmor {

VelmorFilesModel::VelmorFilesModel(std::function<Repos()> repos, QObject* parent)
    : QObject(parent), m_repos(std::move(repos)) {}

VelmorFilesModel::~VelmorFilesModel() = default;

void VelmorFilesModel::setQuery(const std::string& query) {
    // An equal value returns before the signal, so a changed handler that writes the same text
    // back cannot loop.
    if (query == m_query) return;
    m_query = query;
    emit changed();
}

void VelmorFilesModel::setProjects(const std::set<std::string>& projects) {
    if (projects == m_projects) return;
    m_projects = projects;
    emit changed();
}

void VelmorFilesModel::setTypes(const std::set<std::string>& types) {
    if (types == m_types) return;
    m_types = types;
    emit changed();
}

void VelmorFilesModel::setOpenFilter(const std::optional<std::string>& title) {
    if (title == m_openFilter) return;
    m_openFilter = title;
    emit changed();
}

void VelmorFilesModel::toggle(const std::string& id) {
    // erase returns 1 for an open id, which is now closed, and 0 for a closed one, which is then
    // inserted.
    if (!m_expanded.erase(id)) m_expanded.insert(id);
    emit changed();
}

std::size_t VelmorFilesModel::fileCount() const {
    std::size_t n = 0;
    for (const VelmorFileGroup& g : m_velmor) n += g.rows.size();
    return n;
}

void VelmorFilesModel::refresh(const std::optional<std::string>& velmorRoot) {
    // Without a folder the present groups and any parked folder stay as they are.
    if (!velmorRoot) return;
    if (m_loading) {
        m_pending = velmorRoot;
        return;
    }
    start(*velmorRoot);
}

void VelmorFilesModel::start(const std::string& root) {
    m_loading = true;
    ++m_walks;
    const Repos repos = m_repos ? m_repos() : Repos{};
    QPointer<VelmorFilesModel> self(this);
    QThread* worker = QThread::create([self, root, repos] {
        auto found = std::make_shared<std::pair<VelmorFileWalk, std::vector<VelmorFileGroup>>>(
            VelmorFileIndex::walk(root), VelmorFileIndex::otherRepos(repos));
        // Back on the main thread; a model that went meanwhile takes nothing.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, found] {
                if (!self) return;
                self->m_velmor = std::move(found->first.groups);
                self->m_unread = found->first.unread;
                self->m_others = std::move(found->second);
                self->m_loaded = true;
                self->m_loading = false;
                emit self->changed();
                if (self->m_pending) {
                    // Copied before the reset, which destroys the string that start would
                    // otherwise take by reference.
                    const std::string next = *self->m_pending;
                    self->m_pending.reset();
                    self->start(next);
                }
            },
            Qt::QueuedConnection);
    });
    // The thread object has no parent, so it deletes itself once run ends.
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start(QThread::NormalPriority);
}

}  // namespace velmor
