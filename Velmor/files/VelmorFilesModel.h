#pragma once
// The Files page's model: the groups of the data folder and of the project repos, refreshed by
// walks on a worker thread whose results come back as a queued call. One walk runs at a time; a
// refresh asked for meanwhile is remembered (the latest folder wins) and runs when the walk
// ends, so a folder change during a walk is not lost. The query and the opened repo groups live
// as long as the application. Main thread.

#include <QObject>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/files/VelmorFileIndex.h"

namespace velmor {

class VelmorFilesModel : public QObject {
    Q_OBJECT
public:
    using Repos = std::vector<std::pair<std::string, std::string>>;

    // The project repos (name, folder) to list, read on the main thread before each walk.
    explicit VelmorFilesModel(std::function<Repos()> repos, QObject* parent = nullptr);
    ~VelmorFilesModel() override;

    const std::vector<VelmorFileGroup>& velmor() const { return m_velmor; }
    const std::vector<VelmorFileGroup>& others() const { return m_others; }
    bool loaded() const { return m_loaded; }
    // Folders or files the last walk left out for want of descriptors; the page says so.
    std::size_t unread() const { return m_unread; }
    bool loading() const { return m_loading; }
    const std::string& query() const { return m_query; }
    void setQuery(const std::string& query);
    // The flat list's chosen projects and types, and the title of its open drop-down.
    const std::set<std::string>& projects() const { return m_projects; }
    void setProjects(const std::set<std::string>& projects);
    const std::set<std::string>& types() const { return m_types; }
    void setTypes(const std::set<std::string>& types);
    const std::optional<std::string>& openFilter() const { return m_openFilter; }
    void setOpenFilter(const std::optional<std::string>& title);
    bool expanded(const std::string& id) const { return m_expanded.count(id) > 0; }
    void toggle(const std::string& id);
    std::size_t fileCount() const;
    // How many walks have started (for tests and the benchmark).
    int walks() const { return m_walks; }

    void refresh(const std::optional<std::string>& velmorRoot);

signals:
    void changed();

private:
    void start(const std::string& root);

    std::function<Repos()> m_repos;
    std::vector<VelmorFileGroup> m_velmor;
    std::vector<VelmorFileGroup> m_others;
    bool m_loaded = false;
    std::size_t m_unread = 0;
    bool m_loading = false;
    std::optional<std::string> m_pending;
    std::string m_query;
    std::set<std::string> m_projects;
    std::set<std::string> m_types;
    std::optional<std::string> m_openFilter;
    std::set<std::string> m_expanded;
    int m_walks = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
