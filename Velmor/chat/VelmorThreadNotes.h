#pragma once
// The day's cards of the chosen folder, as the thread shows them: each anchored after a line of
// the record, or loose below the turn under way. It adds, changes and drops cards, keeps them in
// the card store on every change, reads an answered card's JSON into its kind, and keeps the cards
// of the folders the person switched away from, so an answer on its way lands with its own card.
//
// Threads: the main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorNote.h"

namespace velmor {

class VelmorThreadCards;

class VelmorThreadNotes {
public:
    struct Deps {
        VelmorThreadCards* store = nullptr;
        // A card added without an anchor (not the manual's note): the turn under way may claim it.
        std::function<void(const std::string& id)> loose;
        std::function<void()> changed;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorThreadNotes(Deps deps);
    VelmorThreadNotes(const VelmorThreadNotes&) = delete;
    VelmorThreadNotes& operator=(const VelmorThreadNotes&) = delete;

    const std::vector<VelmorNote>& notes() const { return m_notes; }
    // The user folder whose cards these are.
    const std::optional<std::string>& folder() const { return m_folder; }

    // Shows the cards of `path`: those kept in the store (without any anchored before `cutoffKey`),
    // with the ones still waiting on an answer there when it was left. On the first load the cards
    // made before it stay beside them.
    void openFolder(const std::optional<std::string>& path, bool firstLoad, const std::string& cutoffKey);

    std::string add(VelmorNote::Kind kind, std::optional<std::string> after,
                    std::optional<std::string> id = {}, std::optional<std::string> title = {});
    void change(const std::string& id, const std::function<void(VelmorNote::Kind&)>& change);
    VelmorNote* find(const std::string& id);
    void dismiss(const std::string& id);
    // The words of notice card `id`'s Try again, the card taken away (the turn they start tells
    // the views); none when it offers no Try again.
    std::optional<std::string> takeRetry(const std::string& id);
    void dropManual();
    bool hasManual() const;
    bool anyLoose() const;
    // Runs `work` with the cards of the folder the person switched away from that holds card `id`
    // standing in as the shown ones, so an answer on its way lands with its own card. False when
    // no such folder holds it.
    bool inAwayFolderOf(const std::string& id, const std::function<void()>& work);

    // An answer's card (its kind, token, texts and spec) shown after line `after`.
    void addCard(const nlohmann::json& card, const nlohmann::json& answer,
                 const std::optional<std::string>& after);
    void foldOrder(const std::string& id);
    void foldReminderCard(const std::string& id);
    void foldSuggestion(const std::string& id);
    void foldProject(const std::string& id);

    // The loose cards `ids` anchor after line `anchor`.
    void anchor(const std::vector<std::string>& ids, const std::string& anchor);
    // The cards after the lines `ids` go with them.
    void dropAnchoredTo(const std::set<std::string>& ids);

private:
    void set(std::vector<VelmorNote> notes);
    void save();
    void tell();

    Deps m_deps;
    std::vector<VelmorNote> m_notes;
    std::optional<std::string> m_folder;
    std::map<std::string, std::vector<VelmorNote>> m_away;  // folder left -> its notes then
    std::int64_t m_count = 0;
    bool m_quiet = false;  // an away folder's cards stand in: the shown ones do not change
};

}  // namespace velmor
