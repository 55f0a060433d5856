#pragma once
// Pure checks on the chat records, used by the application and the helper alike: the turn check
// (helper only), the places always closed to the AI, and the refusal of a folder offered to the AI.
// No state; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/chat/ChatTurnWire.h"

namespace velmor {

struct ChatWire {
    static constexpr std::size_t kMaxTextBytes = 200'000;
    static constexpr std::size_t kMaxIdBytes = 80;
    static constexpr std::size_t kMaxFolders = 8;
    static constexpr std::size_t kMaxClosed = 256;
    static constexpr std::size_t kMaxImages = 8;
    static constexpr std::size_t kMaxPathBytes = 1024;
    static constexpr std::size_t kMaxModelBytes = 100;

    // Refusals said the same by the helper's check of a piece of work and by the folder picker.
    static constexpr const char* kBadClosed = "Velmor cannot read its own limits.";
    static constexpr const char* kBadModel = "A model name Velmor cannot use.";
    static constexpr const char* kClosedFolder =
        "Velmor keeps that folder closed to your AI. Pick another one.";

    // Velmor's own folders follow the XDG variables; an unset or relative variable means the
    // default under home.
    struct XdgPlaces {
        std::optional<std::string> dataHome;
        std::optional<std::string> stateHome;
        std::optional<std::string> configHome;
        std::optional<std::string> cacheHome;

        static XdgPlaces fromEnvironment();
    };

    // Nothing when the turn may be taken, else the sentence of the first check that fails. Does
    // not look at `talk`, `talkOnly` or `hiddenNeeds`.
    static std::optional<std::string> valid(const ChatTurnWire& turn);

    // The places under home that are always closed to the AI. `home` carries no trailing "/".
    static std::vector<std::string> baselineClosed(const std::string& home);
    static std::vector<std::string> baselineClosed(const std::string& home, const XdgPlaces& xdg);

    // Nothing when the folder may be given to the AI, else one sentence for the person. Compares
    // text only: callers pass the folder's real path, without links or a trailing "/".
    static std::optional<std::string> folderRefusal(std::string_view folder, std::string_view home,
                                                    const std::vector<std::string>& closed);

    // A path that begins with "/", holds no line feed or NUL and is at most 1,024 bytes.
    static bool safePath(std::string_view path);
};

}  // namespace velmor
