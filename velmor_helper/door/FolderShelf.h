#pragma once
// The notes of a scope's data folder: its ".md" and ".txt" files outside hidden folders, searched
// through the engine's "memory" command. A search may name a note under a hidden folder; owning
// and reading refuse it. Stateless; any thread (a search blocks for the engine run).

#include "velmor_helper/door/EngineProgram.h"
#include "velmor_helper/door/NoteShelf.h"

namespace velmor {

class FolderShelf final : public NoteShelf {
public:
    static constexpr std::size_t kNoteLimit = 64000;
    static constexpr std::size_t kMostHits = 5;
    static constexpr const char* kWhat = "notes search";
    static constexpr const char* kNotReady = "The notes are not ready.";
    static constexpr const char* kTooMuch = "The notes search returned too much text.";

    explicit FolderShelf(EngineProgram::Limits limits = {}) : m_limits(limits) {}

    std::optional<std::string> read(const std::string& path, const DoorScope& scope) const override;
    Hits search(const std::string& query, const DoorScope& scope) const override;
    std::optional<std::string> owns(const std::string& path, const DoorScope& scope) const override;

private:
    EngineProgram::Limits m_limits;
};

}  // namespace velmor
