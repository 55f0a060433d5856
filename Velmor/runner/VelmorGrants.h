#pragma once
// The grant keys of config.json (what the engine may read or do for the person). config.json can
// be written by the AI, so the application keeps its own copy per user's folder in the
// preferences, changed only by the person (settings, setup, taking the file's values) and by a
// move of the folder, and hands that copy with the granted project folders to every folder verb
// as "--grants". Main thread.

#include <QSettings>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class VelmorGrants {
public:
    struct Folder {
        std::optional<std::string> top;   // standardised path of the user's folder in use
        std::optional<std::string> data;  // its data folder
        bool isDemo = false;
    };
    // One project place of config.json as the places model knows it.
    struct Place {
        std::string path;  // absolute
        bool exists = false;
        bool isRepo = false;
        bool grantedByUser = false;
    };
    struct Deps {
        std::function<Folder()> folder;
        std::function<void(const std::string&)> log;
        std::string home;  // the account's home; from the password database when empty
    };

    static const std::vector<std::string>& keys();
    static const std::map<std::string, std::string>& names();

    VelmorGrants(QSettings& settings, Deps deps);

    std::optional<nlohmann::json> value(const std::string& key) const;
    void set(const std::string& key, const std::optional<nlohmann::json>& value);
    std::vector<std::string> differences() const;
    void takeFromFile();
    void carry(const std::string& oldPath, const std::string& newPath);
    // The project places as the places model last read them; their granted folders go in flags().
    void setPlaces(std::vector<Place> places) { m_places = std::move(places); }
    // "--grants" and the copy with the granted folders, for a runner that takes them.
    std::vector<std::string> flags() const;
    bool passable(const std::string& path) const;
    std::pair<std::vector<std::string>, std::vector<std::string>> folders() const;

private:
    std::optional<std::string> folderKey() const;
    nlohmann::json copy() const;
    void save(const nlohmann::json& object) const;
    std::optional<nlohmann::json> fileValues() const;
    static bool same(const std::optional<nlohmann::json>& a, const std::optional<nlohmann::json>& b);
    void log(const std::string& text) const;

    QSettings& m_settings;
    Deps m_deps;
    std::vector<Place> m_places;
};

}  // namespace velmor
