#pragma once
// The user's Velmor folder: which folder is in use (or the demo folder), why the last one was
// refused, and whether its grant could be kept. Every path into the user's files starts from
// top() or data(). On this system a grant is the plain path the user chose, kept in the settings
// under the usual keys. Main thread only; changes are published with signals.

#include <functional>
#include <optional>
#include <string>

#include <QObject>

#include "Velmor/core/PanelRequest.h"
#include "Velmor/core/SettingsKeys.h"

class QSettings;

namespace velmor {

class VelmorFolder : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kPathKey = defaults::kFolderPath;
    static constexpr const char* kBookmarkKey = defaults::kFolderBookmark;

    // `panels` runs the open panel that choose() shows.
    VelmorFolder(QSettings* settings, std::string supportDir, std::string home, PanelRun panels,
                 QObject* parent = nullptr);

    const std::optional<std::string>& top() const { return m_top; }
    std::optional<std::string> data() const;
    const std::optional<std::string>& problem() const { return m_problem; }
    bool grantNotKept() const { return m_grantNotKept; }
    bool isDemo() const { return m_isDemo; }
    const std::string& supportDir() const { return m_supportDir; }

    void restore();
    bool use(const std::string& path, bool save, const std::optional<std::string>& movedFrom);
    void choose();
    std::string chooseStart() const;
    void useDemo(const std::string& path);
    void leaveDemo();

    static bool isProductFolder(const std::string& path);
    // Why a folder handed in cannot become the user's folder, or nothing when it can: it must hold
    // engine/ and data/, and it and both must be the user's own and closed to changes by others.
    static std::optional<std::string> refusal(const std::string& path);

signals:
    void changed();
    // Right after changed() for another folder in use (the demo folder, or none once the demo is
    // left): what reads the folder starts again. `thenCheck` is false for the demo and for none.
    void switched(bool thenCheck);
    // The saved folder is found at `to`, no longer at `from`: what is kept per folder follows,
    // before the folder at `to` is used.
    void moved(const std::string& from, const std::string& to);

private:
    QSettings* m_settings;
    std::string m_supportDir;
    std::string m_home;
    PanelRun m_panels;

    std::optional<std::string> m_top;
    std::optional<std::string> m_problem;
    bool m_grantNotKept = false;
    bool m_isDemo = false;
};

}  // namespace velmor
