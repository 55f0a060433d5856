#pragma once
// The Decisions page: the decisions the for-you record lists, grouped by project with those that
// wait on the user first, then, read only, the decision files of project repos the record knows
// as files but not as decisions. A decision with a record file opens it in the sheet; one
// without unfolds its summary block in place. It reads the record and changes nothing.

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

class QVBoxLayout;

namespace velmor {

class VelmorDecisionsPage : public QWidget {
    Q_OBJECT
public:
    using Time = std::chrono::system_clock::time_point;
    using Listed = std::function<bool(const std::string& repo)>;
    static constexpr std::size_t kShownFiles = 8;

    struct Group {
        std::string project;
        std::vector<VelmorForYou::Decision> decisions;
    };
    struct ProjectGroup {
        std::string project;
        std::vector<VelmorForYou::File> files;
    };

    struct Deps {
        // The store's for-you record: none before the first summary.
        std::function<std::optional<VelmorForYou>()> forYou;
        // Whether a project repo of exactly this name is listed.
        Listed listed;
        // Reads the summary again soon, opens a record on the Decisions page and grows the island.
        std::function<void()> startSoon;
        std::function<void(const std::optional<std::string>& repo, const std::string& path)> open;
        std::function<Time()> clock;
    };

    explicit VelmorDecisionsPage(Deps services, QWidget* parent = nullptr);

    // Draws again from the record (the store published a change).
    void refresh();

    static std::vector<Group> groups(const std::vector<VelmorForYou::Decision>& decisions,
                                     const Listed& listed);
    static std::vector<ProjectGroup> projectDecisions(const std::vector<VelmorForYou::File>& files,
                                                      const std::vector<VelmorForYou::Decision>& shown);
    static std::string inDays(std::int64_t days);
    static std::string dayTitle(std::int64_t days, Time today);
    static std::string when(const VelmorForYou::Decision& decision, Time now);
    // "Yours" for the user's own folder, else the key with a capital first letter.
    static std::string groupTitle(const std::string& key, const Listed& listed);

private:
    QWidget* decisionRow(const VelmorForYou::Decision& d, QWidget* parent);
    QWidget* fileRow(const VelmorForYou::File& f, QWidget* parent);
    void openRecord(const std::optional<std::string>& repo, const std::string& path);

    Deps m_s;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    std::set<std::string> m_openProjects;
    std::set<std::string> m_unfolded;  // decision keys whose block shows in place
};

}  // namespace velmor
