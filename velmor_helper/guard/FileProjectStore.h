#pragma once
// What the person allowed for a project for good (hosts, command yeses, standing steps) and the
// add-on switches, kept in one small JSON file written back whole after each change. Readers take
// only `m_lock`; a change holds `m_saving` across its save so saves land in the order of the
// changes. Order: `m_saving`, then `m_lock`. Any thread.

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/guard/CommandYes.h"
#include "velmor_helper/services/ProjectStore.h"

namespace velmor {

class FileProjectStore : public ProjectStore {
public:
    static constexpr std::size_t kMaxList = 200;
    static constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;

    struct Body {
        std::map<std::string, std::vector<std::string>> places;  // project -> hosts
        std::map<std::string, std::vector<CommandYes>> yeses;
        std::vector<std::string> askServers;
        std::vector<std::string> seenServers;
        std::optional<std::map<std::string, std::vector<std::string>>> always;  // project -> step keys
        bool operator==(const Body&) const = default;
        nlohmann::json toJson() const;
        static std::optional<Body> fromJson(const nlohmann::json& value);
    };

    using Say = std::function<void(const std::string&)>;

    // A store without a path keeps its changes in memory only.
    explicit FileProjectStore(std::optional<std::string> path = std::nullopt, Body body = {});
    // Loads `path`. A file that is there but does not load is moved aside as
    // "<path>.bad-<unix seconds>" and said, so the first save cannot overwrite the only copy.
    static std::shared_ptr<FileProjectStore> open(const std::string& path, const Say& say = {});

    // Nothing when the file is missing, not a private plain file with one link, over 8 MiB or
    // not a body.
    static std::optional<Body> load(const std::string& path);
    // Writes through "<path>.new"; reports nothing, the old file stays when any step fails.
    static void save(const Body& body, const std::string& path);

    std::vector<std::string> places(const std::string& project);
    std::vector<std::string> always(const std::string& project);
    std::set<std::string> askServers();
    Body body();

    void addPlace(const std::string& project, const std::string& host);
    void addYes(const std::string& project, const CommandYes& yes);
    void addAlways(const std::string& project, const std::string& step);
    void noteServer(const std::string& server);

    ServerSwitchList switches() override;
    void setAsk(const std::string& server, bool askEachCall) override;

private:
    void change(const std::function<void(Body&)>& edit);

    std::optional<std::string> m_path;
    std::mutex m_saving;
    std::mutex m_lock;
    Body m_body;
};

}  // namespace velmor
