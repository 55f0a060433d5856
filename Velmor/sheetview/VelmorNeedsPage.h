#pragma once
// The Needs you page: what the for-you record says waits on the person, one row per need not put
// off, with its main action, Accept for a report to read back, the commit line to copy and
// "Not now", which hides the need for three days. It only reads the record; what it changes goes
// through the sheet model, the store's Not-now list and the read-back filing.

#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/summary/VelmorForYou.h"

class QVBoxLayout;

namespace velmor {

class VelmorSheetModel;

class VelmorNeedsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNotNowDays = 3;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Deps {
        VelmorSheetModel* model = nullptr;
        // The summary store: its for-you record (none before the first summary), whether a key
        // is put off now, putting one off, and a reload soon.
        std::function<std::optional<VelmorForYou>()> forYou;
        std::function<bool(const std::string& key, std::chrono::system_clock::time_point now)> hidden;
        std::function<void(const std::string& key, std::chrono::system_clock::time_point now)> notNow;
        std::function<void()> startSoon;
        // Grows the island into the sheet.
        std::function<void()> grow;
        // Files "accepted" for a report; `done` gets the line to show.
        std::function<void(const std::string& number, const std::string& path, const std::string& key,
                           const std::string& project, std::function<void(std::string line)> done)>
            readBack;
        // Show in the file manager, with its guards; empty: nothing is shown.
        std::function<void(const std::string& target)> reveal;
        std::optional<std::string> home;  // the real home when empty
        std::function<std::optional<std::string>()> dataFolder;
        Clock clock;
    };

    explicit VelmorNeedsPage(Deps services, QWidget* parent = nullptr);

    // Draws again from the record (the store changed, or a need was put off).
    void refresh();

private:
    QWidget* row(const VelmorForYou::Need& need);

    Deps m_s;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

}  // namespace velmor
