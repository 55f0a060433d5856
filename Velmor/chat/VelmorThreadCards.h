#pragma once
// Keeps the chat's cards across launches: one JSON file maps each user folder's path to the list
// of that folder's anchored cards (at most 300), each a flat record of texts. Cards in flight come
// back as fresh questions; lines, filings, suggestions and the manual note are not kept.
//
// save() and load() belong to the main thread. Writes run in order on one writer thread of the
// store's own, each reading the file again so other folders' entries stay, and replace the file
// atomically. The file is decoded record by record: a bad record is skipped, and a file that is
// not a JSON object is moved aside ("….bad") rather than overwritten. load() reads the cards last
// handed to the writer for that folder when there are any, so a quick switch away and back never
// reads a file that the queued writes have not reached yet.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorNote.h"

namespace velmor {

class VelmorThreadCards {
public:
    static constexpr const char* kFileName = "velmor-chat-cards.json";
    static constexpr std::size_t kMaxCards = 300;
    static constexpr int kKeepDays = 30;

    // `supportDir` holds the file. `beforeRename` (a test seam) runs on the writer thread once a
    // write's temporary file holds its data, before it replaces the file.
    explicit VelmorThreadCards(std::string supportDir,
                               std::function<void(const std::string& tempPath)> beforeRename = {});
    ~VelmorThreadCards();  // writes what is queued, then stops the writer
    VelmorThreadCards(const VelmorThreadCards&) = delete;
    VelmorThreadCards& operator=(const VelmorThreadCards&) = delete;

    void save(const std::vector<VelmorNote>& notes, const std::optional<std::string>& folder);
    // The folder's cards, without those anchored to a line of a day before `cutoffKey`.
    std::vector<VelmorNote> load(const std::optional<std::string>& folder,
                                 const std::string& cutoffKey) const;
    // Blocks until every queued write has landed. For tests and shut-down.
    void flush() const;

    std::string path() const;

private:
    struct Writer;
    std::string m_supportDir;
    std::map<std::string, std::string> m_last;  // folder -> bytes last handed to the writer
    std::unique_ptr<Writer> m_writer;
};

}  // namespace velmor
