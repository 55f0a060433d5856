/*
 * Judges turns and folders by their text alone, without looking at the disk. A turn passes through
 * a fixed chain of small checks, and the first that fails supplies the sentence returned; an empty
 * result means acceptance. Folder refusal compares a candidate with the home, the system folders
 * and a closed list given by the caller, all through one prefix test that respects path parts. The
 * baseline list of closed places is built separately from the home and the XDG variables, and
 * folderRefusal does not add it by itself.
 */
#include "shared/chat/ChatWire.h"

#include <unicode/utf8.h>

#include <cmath>
#include <cstdlib>

#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

constexpr const char* kTextTooLong = "That message is too long for one turn.";
constexpr const char* kNoTurn = "A turn needs an id.";
constexpr const char* kNoLife = "A turn needs a life.";
constexpr const char* kBadFolders = "Velmor cannot use those folders.";
constexpr const char* kBadImages = "Velmor cannot hand over those pictures.";
constexpr const char* kBadNotes = "Velmor cannot find its notes.";
constexpr const char* kBadLimit = "A limit Velmor cannot read.";

constexpr const char* kWholeComputer = "Pick a project folder, not the whole computer or your whole home.";
constexpr const char* kSystemFolder =
    "Velmor keeps this computer's own folders closed to your AI. Pick a project folder.";

// Home entries closed whatever the system: credentials, agent settings, shell start-up files.
constexpr const char* kHomeClosed[] = {
    ".ssh", ".aws", ".gnupg", ".netrc", ".git-credentials", ".config/gh", ".config/git/credentials",
    ".docker", ".kube", ".npmrc", ".pypirc", ".claude", ".claude.json", ".codex", ".local/bin", ".zshrc",
    ".zprofile", ".bash_profile",
    // Keyrings and other secrets.
    ".local/share/keyrings", ".local/share/kwalletd", ".password-store", ".pki", ".config/gcloud", ".azure",
    // What runs at log-in or in every new shell.
    ".config/autostart", ".config/systemd/user", ".config/environment.d", ".bashrc", ".profile",
    ".bash_login", ".zshenv", ".config/fish", ".xprofile", ".xsessionrc", ".pam_environment",
    // Mail and browsers.
    ".thunderbird", ".local/share/evolution", ".config/evolution", ".mozilla", ".config/google-chrome",
    ".config/chromium", ".config/BraveSoftware", ".config/microsoft-edge", ".var/app", "snap"};

// The home's own settings and caches, refused as a whole.
constexpr const char* kHomeSystem[] = {"/.config", "/.local", "/.cache"};

// Each entry covers everything below it as well, so /var/www is refused along with /var.
constexpr const char* kSystemFolders[] = {"/usr", "/etc",  "/bin", "/sbin", "/lib", "/lib64", "/boot",
                                          "/dev", "/proc", "/sys", "/run",  "/var", "/root",  "/snap"};

bool validId(std::string_view id) {
    return !id.empty() && id.size() <= ChatWire::kMaxIdBytes;
}

// The character ranges are spelled out so that the locale has no say: letters outside ASCII, dots,
// slashes and spaces are all refused.
bool validLife(std::string_view life) {
    if (!validId(life)) return false;
    for (char c : life) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

// One bad path refuses the whole list, while an empty list passes. The bound is inclusive: with
// `most` at 8, eight paths pass and nine do not.
bool safePaths(const std::vector<std::string>& paths, std::size_t most) {
    if (paths.size() > most) return false;
    for (const auto& path : paths) {
        if (!ChatWire::safePath(path)) return false;
    }
    return true;
}

// No limit at all is fine, and so is zero. NaN, infinity and negative amounts are refused.
bool readableLimit(const std::optional<double>& limit) {
    return !limit || (std::isfinite(*limit) && *limit >= 0);
}

bool usableModel(std::string_view model) {
    // Checked before the narrowing to int32_t below, which therefore cannot overflow.
    if (model.size() > ChatWire::kMaxModelBytes) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(model.data());
    const auto length = static_cast<int32_t>(model.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c;
        // U8_NEXT moves `at` past a whole character and gives a negative value for ill-formed
        // UTF-8, so the test for c <= 0 catches both bad bytes and NUL.
        U8_NEXT(bytes, at, length, c);
        // Undecodable bytes cannot be checked for white space, so they are refused too.
        if (c <= 0 || text::isWhiteSpace(c)) return false;
    }
    return true;
}

// `folder` is `base` or lies below it ("inside" in the folder checks).
bool atOrInside(std::string_view folder, std::string_view base) {
    if (folder == base) return true;
    if (!base.empty() && base.back() == '/') return folder.substr(0, base.size()) == base;
    // The "/" after the prefix keeps siblings apart: with base "/usr", "/usr/lib" is inside, but
    // "/usrlocal" is not, because its fifth character is "l".
    return folder.size() > base.size() && folder.substr(0, base.size()) == base && folder[base.size()] == '/';
}

// "/home/ana" gives "/home", "/ana" gives "/", and a text without a slash gives an empty one.
std::string parentOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::optional<std::string> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable stops here too, since its first character is the terminating NUL.
    if (!value || value[0] != '/') return std::nullopt;
    std::string out(value);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

bool ChatWire::safePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && path.size() <= kMaxPathBytes &&
           path.find('\n') == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

// The order decides which sentence the person sees when several things are wrong. Sizes are
// counted in bytes, not characters, and an empty message is accepted.
std::optional<std::string> ChatWire::valid(const ChatTurnWire& turn) {
    if (turn.text.size() > kMaxTextBytes) return kTextTooLong;
    if (!validId(turn.turn)) return kNoTurn;
    if (!validLife(turn.life)) return kNoLife;
    if (!safePaths(turn.folders, kMaxFolders)) return kBadFolders;
    if (!safePaths(turn.closed, kMaxClosed)) return kBadClosed;
    if (!safePaths(turn.images, kMaxImages)) return kBadImages;
    for (const std::string* notes : {&turn.data, &turn.engine, &turn.skills}) {
        // An empty path means that folder was not given, so only a filled one has to pass
        // safePath.
        if (!notes->empty() && !safePath(*notes)) return kBadNotes;
    }
    if (!readableLimit(turn.dayUSD) || !readableLimit(turn.monthUSD)) return kBadLimit;
    if (turn.model && !usableModel(*turn.model)) return kBadModel;
    return std::nullopt;
}

ChatWire::XdgPlaces ChatWire::XdgPlaces::fromEnvironment() {
    return XdgPlaces{absoluteEnv("XDG_DATA_HOME"), absoluteEnv("XDG_STATE_HOME"),
                     absoluteEnv("XDG_CONFIG_HOME"), absoluteEnv("XDG_CACHE_HOME")};
}

std::vector<std::string> ChatWire::baselineClosed(const std::string& home) {
    return baselineClosed(home, XdgPlaces::fromEnvironment());
}

std::vector<std::string> ChatWire::baselineClosed(const std::string& home, const XdgPlaces& xdg) {
    std::vector<std::string> out;
    // The extra four are the places added by `own` below.
    out.reserve(std::size(kHomeClosed) + 4);
    for (const char* entry : kHomeClosed) out.push_back(home + "/" + entry);
    auto own = [&](const std::optional<std::string>& base, const char* fallback) {
        // A set variable replaces the default instead of adding to it: dataHome "/data" closes
        // "/data/velmor", and without it the place is ".local/share/velmor" under home.
        out.push_back((base ? *base : home + "/" + fallback) + "/velmor");
    };
    own(xdg.dataHome, ".local/share");
    own(xdg.stateHome, ".local/state");
    own(xdg.configHome, ".config");
    own(xdg.cacheHome, ".cache");
    return out;
}

std::optional<std::string> ChatWire::folderRefusal(std::string_view folder, std::string_view home,
                                                   const std::vector<std::string>& closed) {
    if (folder == "/" || folder == parentOf(home) || folder == home) return kWholeComputer;
    // Catches ancestors further up than the direct parent: for home "/srv/people/ana", "/srv" is
    // refused here. The size test keeps this to folders above home.
    if (!folder.empty() && home.size() > folder.size() && atOrInside(home, folder)) return kWholeComputer;
    for (const char* system : kHomeSystem) {
        // These entries begin with their own "/", so they are appended to home directly.
        if (atOrInside(folder, std::string(home) + system)) return kSystemFolder;
    }
    for (const char* system : kSystemFolders) {
        if (atOrInside(folder, system)) return kSystemFolder;
    }
    // Comes after the system lists, so a folder in both gets the system sentence: ".config/gh"
    // under home is already refused through "/.config". Empty entries are skipped.
    for (const auto& entry : closed) {
        if (!entry.empty() && atOrInside(folder, entry)) return kClosedFolder;
    }
    return std::nullopt;
}

}  // namespace velmor
