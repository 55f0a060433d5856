#pragma once
// The user's manual as the runner recorded it: whether the file changed since, the change in
// plain sentences, and accepting it. Checks are numbered and a reply older than the newest one
// applied is dropped, so an old state never replaces a newer one and Accept always sends the
// digest the person is looking at. Main thread.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/setup/DirectorVerbs.h"

namespace velmor {

class VelmorManualModel : public QObject {
    Q_OBJECT
public:
    explicit VelmorManualModel(DirectorVerbs verbs, QObject* parent = nullptr);

    const std::optional<VelmorVerbs::Manual>& manual() const { return m_manual; }
    const std::optional<std::string>& problem() const { return m_problem; }
    bool showing() const { return m_showing; }
    void setShowing(bool on);
    // The card shows while a manual is known and differs from the recorded one.
    bool changed() const { return m_manual && !m_manual->same; }
    std::function<void()> afterCheck;

    void check();
    void accept();

    // The diff's changed lines as "Added: “…”" and "Taken out: “…”", every one of them (the card
    // scrolls), with invisible and direction-changing characters shown as marks.
    static std::vector<std::string> plain(const std::string& diff);
    // Zero-width, format and bidi control characters as visible "⟨U+XXXX⟩" marks.
    static std::string marked(const std::string& text);
    // The same, line by line: line breaks stay line breaks (CR LF and a lone CR read as one).
    static std::string markedLines(const std::string& text);

signals:
    void stateChanged();

private:
    DirectorVerbs m_verbs;
    std::optional<VelmorVerbs::Manual> m_manual;
    std::optional<std::string> m_problem;
    bool m_showing = false;
    std::uint64_t m_asked = 0;
    std::uint64_t m_applied = 0;
};

}  // namespace velmor
