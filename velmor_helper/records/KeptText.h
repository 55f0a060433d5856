#pragma once
// The kept words of each hosted conversation, one JSON Lines file per conversation in a private
// folder: what the person said and what the agent answered. Read back for the app, forgotten line
// by line on request, and turned into the first message of a new session when the old one cannot
// be resumed. Every read, rewrite and helper-side append of a kept file holds `lock()`.

#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shared/files/PrivateFiles.h"
#include "velmor_helper/records/HostRecord.h"
#include "velmor_helper/records/TalkID.h"

namespace velmor {

class KeptText {
public:
    static constexpr std::size_t kReadLimit = 16 * 1024 * 1024;
    static constexpr std::size_t kEntryCharacters = 20000;
    static constexpr std::size_t kMessageCharacters = 200000;

    struct Entry {
        std::string at;
        std::string who;
        std::string text;
        std::optional<std::string> session;
        std::optional<std::string> folder;
        std::optional<std::string> kind;
        std::optional<std::string> id;
        std::optional<std::string> origin;
        bool operator==(const Entry&) const = default;
        nlohmann::json toJson() const;
        static std::optional<Entry> fromJson(const nlohmann::json& value);
        // Its `id`, else "h" and the FNV-1a 64 hash of at, U+001F, who, U+001F, text in hex.
        std::string lineID() const;
    };
    template <typename T>
    struct Outcome {
        T value{};
        Status status;  // why the file could not be used (HostFiles' reasons)
    };

    // Makes `folder` private first; nothing (with the reason in `why`) when it cannot.
    static std::unique_ptr<KeptText> over(const std::string& folder, std::string* why = nullptr);
    explicit KeptText(std::string folder) : m_folder(std::move(folder)) {}

    std::string fileOf(const TalkID& talk) const { return m_folder + "/" + talk.rawValue() + ".jsonl"; }
    Outcome<std::vector<Entry>> entries(const TalkID& talk);
    // Removes the entries whose line id is in `ids`; the rest of the file, unreadable lines and
    // any part before the last 16 MiB included, stays byte for byte.
    Outcome<std::vector<Entry>> forget(const TalkID& talk, const std::set<std::string>& ids);
    Outcome<std::optional<std::string>> heldMessage(const TalkID& talk, const std::string& words,
                                                    const std::string& mark, bool leavingOutLast);
    std::mutex& lock() { return m_lock; }
    // The calls the lines are appended with; tests fail a write through them.
    const FileCalls& calls() const { return m_calls; }
    void useCalls(FileCalls calls) { m_calls = std::move(calls); }

private:
    // The whole file, or only its last 16 MiB.
    Outcome<std::optional<std::string>> read(const TalkID& talk, bool whole);

    std::string m_folder;
    std::mutex m_lock;
    FileCalls m_calls;
};

}  // namespace velmor
