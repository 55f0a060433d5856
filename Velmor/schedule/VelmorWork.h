#pragma once
// The application's model of background work: the start card for a project folder (checked by
// the helper, which says where work could run), starting a piece with the shared draft's words,
// the list of pieces the helper answers or pushes, handing a piece over to the person's terminal
// through the runner, and the short texts the views show. It reaches the helper only through its
// `helper` seam (the work verbs of the link, typed) and opens a terminal only through `openTerminal`.
//
// Main thread only. Answers come back through callbacks; three guards keep them in order: a
// check overtaken by a newer one (or by close) is dropped, a list answer that waited while another
// list arrived is dropped, and a piece with a request on its way takes no second one.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/schedule/VelmorWorkDraft.h"
#include "Velmor/schedule/WorkHelperLink.h"
#include "shared/work/WorkListWire.h"
#include "shared/work/WorkPlanWire.h"

namespace velmor {

class VelmorWork : public QObject {
    Q_OBJECT
public:
    using OpenTerminal =
        std::function<void(const std::vector<std::string>& arguments, std::function<void(bool)> done)>;

    struct Deps {
        std::shared_ptr<WorkHelperLink> helper;
        OpenTerminal openTerminal;
        // The chat's rule for a folder: why it cannot be given to the AI, or nothing.
        std::function<std::optional<std::string>(const std::string& path)> refusal;
        std::function<std::vector<std::string>()> closedPlaces;
        std::function<std::vector<std::string>()> chatFolders;  // today's chat folders
        std::function<double()> now;                            // seconds since 1970
    };

    VelmorWork(Deps neighbours, VelmorWorkDraft& draft, QObject* parent = nullptr);

    void open();
    void close();
    void choose(const std::string& folder);
    void check();
    bool canStartWithoutWords() const;
    void start();
    void refresh(std::function<void()> then = {});
    void received(const WorkListWire& list);
    void drive(const std::string& id, bool again);
    void looked(const std::string& id);
    void fresh();
    void dismissQuiet();

    // The shell command that resumes a handed-over session, for pasting; the folder and the
    // session id are both single-quoted.
    static std::string command(const std::vector<std::string>& arguments);
    static std::string stateWords(const WorkRowWire& row);
    static std::string detail(const WorkRowWire& row, double now);
    // "yyyyMMdd-HHmmss" in local time.
    static std::string stamp(double unixSeconds);
    // "work-", the stamp, "-" and six lower-case hexadecimal digits.
    static std::string newID(double unixSeconds);

    const std::vector<WorkRowWire>& rows() const { return m_rows; }
    bool composing() const { return m_composing; }
    const std::optional<std::string>& project() const { return m_project; }
    const std::optional<WorkPlanWire>& plan() const { return m_plan; }
    const std::optional<std::string>& cardProblem() const { return m_cardProblem; }
    const std::optional<std::string>& listProblem() const { return m_listProblem; }
    bool asking() const { return m_asking; }
    const std::set<std::string>& pressing() const { return m_pressing; }
    const std::vector<std::string>& quietNotice() const { return m_quietNotice; }
    bool damaged() const { return m_damaged; }

signals:
    void changed();

private:
    double now() const;
    // The list's problem line after a verb that answers nothing: cleared, or the helper's sentence.
    void told(const WorkHelperLink::Answer<WorkHelperLink::Taken>& taken);

    Deps m_n;
    VelmorWorkDraft& m_draft;
    std::vector<WorkRowWire> m_rows;
    bool m_composing = false;
    std::optional<std::string> m_project;
    std::optional<WorkPlanWire> m_plan;
    std::optional<std::string> m_cardProblem;
    std::optional<std::string> m_listProblem;
    bool m_asking = false;
    std::set<std::string> m_pressing;
    std::vector<std::string> m_quietNotice;
    bool m_damaged = false;
    std::uint64_t m_checkSeq = 0;
    std::uint64_t m_listSeq = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
