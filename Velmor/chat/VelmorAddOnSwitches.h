#pragma once
// The model of the add-on switches in the settings: the tool servers the AI has used, as the
// helper lists them, each with whether the guard asks before each call. The helper's list is the
// truth: it is fetched again after every change. Main thread; changes published with changed().

#include <QObject>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmor {

class ChatHelperLink;

class VelmorAddOnSwitches : public QObject {
    Q_OBJECT
public:
    struct Switch {
        std::string server;
        bool askEachCall = false;
        bool operator==(const Switch&) const = default;
    };

    static constexpr const char* kUnreachable =
        "Velmor's helper did not answer, so your add-ons cannot be shown now.";
    static constexpr const char* kNoneYet = "None yet. An add-on shows here after your AI uses it in Velmor.";
    static constexpr const char* kNotTaken = "Velmor's helper did not take that change. Try again.";

    explicit VelmorAddOnSwitches(ChatHelperLink& link, QObject* parent = nullptr);
    ~VelmorAddOnSwitches() override;

    const std::vector<Switch>& servers() const { return m_servers; }
    bool loaded() const { return m_loaded; }
    bool unreachable() const { return m_unreachable; }
    bool busy(const std::string& server) const { return m_busy.count(server) > 0; }
    const std::optional<std::string>& failed() const { return m_failed; }
    // The line above the rows, or nothing.
    std::optional<std::string> statusLine() const;

    void load();
    void flip(const std::string& server, bool askEachCall);

signals:
    void changed();

private:
    ChatHelperLink& m_link;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<Switch> m_servers;
    bool m_loaded = false;
    bool m_unreachable = false;
    std::set<std::string> m_busy;
    std::optional<std::string> m_failed;
};

}  // namespace velmor
