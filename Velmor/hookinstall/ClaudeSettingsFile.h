#pragma once
// Reads and writes Claude Code's settings.json, a file that another program owns, so that it is
// never damaged: a read refuses what it cannot understand instead of treating it as empty, and a
// write refuses when the file is no longer the one the user saw in the preview, keeps a dated copy
// of the old file beside it, and replaces the file in one rename with the old file's permissions.
// Stateless; any thread may call it, though the installer calls it on the main thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

class ClaudeSettingsFile {
public:
    // The errors of reading, writing and editing the settings file. Every case carries the file's
    // name; message() is the sentence the installer shows.
    struct Failure {
        enum class Kind { Unreadable, Invalid, Changed, BackupFailed, WriteFailed, UnexpectedHooks };
        Kind kind;
        std::string name;

        std::string message() const;
        bool operator==(const Failure&) const = default;
    };

    // A value or a Failure.
    template <typename T>
    using Outcome = Result<T, Failure>;

    // A settings file that was read: its bytes, or nullopt when there was no file. When bytes are
    // present they are empty, only whitespace, or a JSON object.
    struct Contents {
        std::optional<std::string> bytes;
    };

    // Settings files larger than this are refused as unreadable rather than read into memory.
    static constexpr std::size_t kMaxBytes = 64u * 1024 * 1024;

    static Outcome<Contents> read(const std::string& path);

    // Test seams for write(): the clock behind backup names, and a call made once the temporary
    // file holds the new bytes but before it replaces the target.
    struct WriteOptions {
        std::function<std::chrono::system_clock::time_point()> now;
        std::function<void(const std::string& tempPath)> beforeRename;
    };

    // Writes `bytes` as the file at `path` when what is on disk equals `expecting` (nullopt: no
    // file is expected). Returns the path of the backup made of the old file, or nullopt when there
    // was no file.
    static Outcome<std::optional<std::string>> write(std::string_view bytes, const std::string& path,
                                                     const std::optional<std::string>& expecting,
                                                     const WriteOptions& options = {});

    // Takes the file at `path` away when it is still `expecting`, by renaming it to a dated backup
    // name, so that nothing is lost and nothing is left under its own name. Returns the backup.
    static Outcome<std::string> moveAside(const std::string& path, const std::string& expecting,
                                          const WriteOptions& options = {});

    // "settings.json.bak-20260314-091502", with "-2", "-3" ... when that name is taken.
    static std::string freeBackupPath(const std::string& path, std::chrono::system_clock::time_point now);

    // Reads a whole regular file (following links), at most kMaxBytes. nullopt with errno set when
    // it cannot be read; errno ENOENT when there is no file.
    static std::optional<std::string> readBytes(const std::string& path);
};

}  // namespace velmor
