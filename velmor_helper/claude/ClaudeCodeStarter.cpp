/*
 * Checks a run's spec, writes the run's files and starts the session on them. prepare refuses what
 * it can before its first write, then makes a folder named by a fresh id and fills it with
 * settings, guard plugin and MCP configuration, in that order, because later files carry the paths
 * and hashes of earlier ones. Once that folder exists, a failing step goes through one cleanup
 * that removes it and the canaries recorded so far. start hands the prepared launch to the session
 * together with the same cleanup.
 */
#include "velmor_helper/claude/ClaudeCodeStarter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/files/WriteAll.h"
#include "shared/json/WireJson.h"
#include "shared/link/HelperWire.h"
#include "shared/link/HmacSha256.h"
#include "velmor_helper/claude/ClaudeCodeCommand.h"
#include "velmor_helper/claude/ClaudeCodeSession.h"
#include "velmor_helper/claude/ClaudeCodeSettings.h"
#include "velmor_helper/guard/GuardRules.h"

namespace velmor {

namespace {

using nlohmann::json;

// The length is given because the last of the 13 characters is a NUL: built from the pointer
// alone, the view would end before it and a path holding a NUL would pass.
constexpr std::string_view kUnguardable{"*?[]{}()\\!\n\r\0", 13};
// Takes the place of promptTool when prepare adds the ask server to the run's own MCP
// configuration.
constexpr const char* kAskTool = "mcp__velmor-ask__approve";

AgentSeamError failed(std::string why) {
    return AgentSeamError::startFailed(std::move(why));
}

std::string starterLastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b" gives "/a", "/a" gives "/", "/" gives "/" again and a name without a slash gives "".
// velmorNamedServer ends its climb on the last two cases.
std::string starterParentOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A path that cannot be resolved, for instance because it does not exist yet, comes back
// unchanged, so a result is no proof that the place exists. The buffer is allocated by realpath
// and must be freed here.
std::string realPath(const std::string& path) {
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        std::string out = resolved;
        std::free(resolved);
        return out;
    }
    return path;
}

std::string freshUuid() {
    std::uint8_t b[16];
    HelperWire::fillRandom(b, sizeof b);
    // These two lines set the version and variant bits of a random (version 4) UUID: 0xAB in byte
    // 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF. The text is 36 uppercase characters and a
    // NUL, hence the 37 bytes.
    b[6] = std::uint8_t((b[6] & 0x0f) | 0x40);
    b[8] = std::uint8_t((b[8] & 0x3f) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string sha256Hex(const std::string& bytes) {
    return HelperWire::hex(HmacSha256::sha256(bytes));
}

// A failed read gives nullopt whatever the cause, so callers cannot tell a missing file from an
// unreadable one.
std::optional<std::string> readWhole(const std::string& path) {
    auto read = readFileLimited(path, 4 * 1024 * 1024);
    if (!read) return std::nullopt;
    return *read;
}

// The place, then its real path when that differs; each once, first position kept.
std::vector<std::string> withRealPaths(const std::vector<std::string>& places) {
    std::vector<std::string> out;
    // With "/a" a link to "/b", the list {"/a", "/b"} gives "/a", "/b": the second "/b" is found
    // and dropped.
    auto add = [&](const std::string& p) {
        if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
    };
    for (const auto& p : places) {
        add(p);
        add(realPath(p));
    }
    return out;
}

// lstat does not follow links, so a link to a folder is no folder here. That keeps the git walk
// inside the tree and out of link loops.
bool isFolder(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder a ".git" file names after "gitdir:", made absolute from the file's own folder.
std::optional<std::string> pointedGitFolder(const std::string& dotGit) {
    auto text = readFileLimited(dotGit, 4096);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    // "gitdir: ../.git/modules/x" in "/w/x/.git" is trimmed to "../.git/modules/x", joined to
    // "/w/x/../.git/modules/x" and resolved to "/w/.git/modules/x" when that exists.
    std::string target = text->substr(7);
    auto first = target.find_first_not_of(" \t");
    auto last = target.find_last_not_of(" \t\r\n");
    if (first == std::string::npos) return std::nullopt;
    target = target.substr(first, last - first + 1);
    if (!target.starts_with("/")) target = starterParentOf(dotGit) + "/" + target;
    return realPath(target);
}

// Plain JSON coding as the door server reads it: compact, every "/" escaped.
std::string slashEscaped(const json& value) {
    std::string text = wire::encode(value);
    std::string out;
    out.reserve(text.size() + 16);
    // In compact JSON a "/" can stand only inside a string, where "\/" means the same character,
    // so the parsed value does not change. The bytes do, and a hash must be taken from this text.
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// Errors are ignored because cleanup may run when only some of the files exist. Pass only canaries
// this run made: each path given is unlinked.
void removeRun(const std::string& runFolder, const std::vector<std::string>& canaries) {
    std::error_code ignored;
    for (const auto& path : canaries) ::unlink(path.c_str());
    if (!runFolder.empty()) std::filesystem::remove_all(runFolder, ignored);
}

}  // namespace

// prepare requires this of an acting run with a guard program, where the session becomes the last
// part of the key file's path. The fixed alphabet leaves no room for a slash or a dot.
bool ClaudeCodeStarter::isGuardSession(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// An empty path fails as well, since it does not start with "/".
bool ClaudeCodeStarter::guardable(const std::string& path) {
    return path.starts_with("/") && path.find_first_of(kUnguardable) == std::string::npos;
}

// Works in two passes: a depth-first walk collects git folders, then each one is turned into the
// paths to keep read-only. When time runs out, the folders found up to then are still turned into
// paths.
std::vector<std::string> ClaudeCodeStarter::gitPartsBelow(const std::string& root,
                                                          std::chrono::milliseconds budget,
                                                          bool* stoppedEarly) {
    // Resolved first, because the folders that ".git" files point to are resolved too, and both
    // the test against the top git folder and the search for repeats compare plain text.
    const std::string top = realPath(root);
    const std::string own = top + "/.git";
    std::vector<std::string> folders;
    // One git folder can be reached twice, for example a worktree's through the top folder's
    // "worktrees" and through the ".git" file in its checkout, so repeats are dropped here.
    // Ordinary folders are filtered out by looksLikeGitFolder.
    auto add = [&](const std::string& folder) {
        if (folder != own && GuardRules::looksLikeGitFolder(folder) &&
            std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    };
    const auto deadline = std::chrono::steady_clock::now() + budget;
    bool late = false;
    std::size_t seen = 0;
    // The work tree, and the top git folder's modules and worktrees (modules nest).
    std::vector<std::pair<std::string, bool>> pending{
        {top, false}, {own + "/modules", true}, {own + "/worktrees", true}};
    while (!pending.empty() && !late) {
        auto [folder, insideGit] = pending.back();
        pending.pop_back();
        DIR* dir = ::opendir(folder.c_str());
        // Also the normal case for a project without modules or worktrees, whose two starting
        // entries do not exist.
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The clock is read once per 1024 entries, counted over all folders, to keep the walk
            // cheap. A tree with fewer entries therefore never stops early, however small the
            // budget.
            if (++seen % 1024 == 0 && std::chrono::steady_clock::now() > deadline) {
                late = true;
                break;
            }
            const std::string path = folder + "/" + name;
            // Some file systems report no entry type, and only then is the extra lstat made. Links
            // have a type of their own and are not entered.
            const bool folderEntry =
                entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && isFolder(path));
            if (insideGit) {
                // In modules and worktrees only git folders and the folders that hold them count.
                if (!folderEntry || name == "objects" || name == "refs" || name == "logs") continue;
                // The folder is walked further whether or not it was added: a module named "a/b"
                // lies in "modules/a/b", where "a" is only a plain folder, and a module may have a
                // "modules" folder itself.
                add(path);
                pending.push_back({path, true});
                continue;
            }
            if (name == ".git") {
                // The top git folder is left to Claude Code; its modules and worktrees were put on
                // the stack at the start.
                if (path == own) continue;
                if (folderEntry) {
                    add(path);
                } else if (auto pointed = pointedGitFolder(path)) {
                    add(*pointed);
                    // A worktree's git folder names the shared one in "commondir". From
                    // "/p/.git/worktrees/w", the text "../.." leads to "/p/.git", where the shared
                    // settings and hooks are.
                    if (auto common = readFileLimited(*pointed + "/commondir", 4096)) {
                        std::string shared = *common;
                        // The file normally ends in a newline, which would otherwise become part
                        // of the path.
                        while (!shared.empty() && (shared.back() == '\n' || shared.back() == '\r'))
                            shared.pop_back();
                        if (!shared.empty() && !shared.starts_with("/")) shared = *pointed + "/" + shared;
                        if (!shared.empty()) add(realPath(shared));
                    }
                }
                continue;
            }
            if (folderEntry) pending.push_back({path, false});
        }
        ::closedir(dir);
    }
    if (stoppedEarly) *stoppedEarly = late;
    std::vector<std::string> parts;
    for (const auto& folder : folders) {
        // Without a "hooks" folder there is no such path to list, and one could be made later, so
        // the whole git folder is listed instead.
        if (!isFolder(folder + "/hooks")) {
            parts.push_back(folder);
            continue;
        }
        for (const char* part : {"config", "config.worktree", "hooks", "commondir", "info"}) {
            struct stat st {};
            // Only parts that exist are listed: a folder with just "config", "hooks" and "info"
            // gives three paths. lstat also counts a link whose target is missing.
            if (::lstat((folder + "/" + part).c_str(), &st) == 0) parts.push_back(folder + "/" + part);
        }
    }
    return parts;
}

std::optional<AgentSeamError> ClaudeCodeStarter::writePrivate(const std::string& bytes,
                                                              const std::string& path) {
    // The mode is given at creation, so the file is at no moment open to others. An existing file
    // of that name is an error, not something to reuse. Messages carry only the last part of the
    // path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed("cannot write " + starterLastComponent(path) + ": errno " + std::to_string(errno));
    bool ok = writeAll(fd, bytes).isOk();
    ::close(fd);
    if (!ok) return failed("cannot write " + starterLastComponent(path));
    return std::nullopt;
}

std::optional<AgentSeamError> ClaudeCodeStarter::makePrivate(const std::string& path) {
    // mkdir makes one level only, so the parent must exist already. An existing entry is accepted
    // here and judged by the check below, which makes repeated calls harmless.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failed("cannot make " + starterLastComponent(path) + ": errno " + std::to_string(errno));
    struct stat st {};
    // lstat makes a link fail even when it leads to a folder of this user. The mode is set only
    // after this check, and covers a folder that was there before with wider rights.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return failed(starterLastComponent(path) + " is not the helper's own folder");
    ::chmod(path.c_str(), 0700);
    return std::nullopt;
}

// Climbs from the folder to the root. A missing file, broken JSON or a "mcpServers" that is no
// object does not end the search; it goes on with the parent.
std::optional<std::string> ClaudeCodeStarter::velmorNamedServer(const std::string& folder) {
    std::string d = folder;
    while (true) {
        if (auto text = readWhole(d + "/.mcp.json")) {
            auto parsed = wire::parse(*text, 128);
            if (parsed && parsed->is_object()) {
                auto servers = parsed->find("mcpServers");
                if (servers != parsed->end() && servers->is_object()) {
                    // nlohmann objects iterate in ascending key order.
                    for (const auto& [name, value] : servers->items()) {
                        // The comparison uses a lowercase copy, so "Velmor-Ask" matches, while the
                        // name is returned as written for the message. The cast to unsigned char
                        // is needed because tolower is undefined for negative values.
                        std::string lower = name;
                        std::transform(lower.begin(), lower.end(), lower.begin(),
                                       [](unsigned char c) { return char(std::tolower(c)); });
                        if (lower.starts_with("velmor")) return name;
                    }
                }
            }
        }
        std::string parent = starterParentOf(d);
        // At "/" the parent is "/" itself, and a relative path ends at "". Without both tests the
        // loop would not end.
        if (parent.empty() || parent == d) return std::nullopt;
        d = parent;
    }
}

// Later steps rely on earlier ones: the hookups and parts tested at the top are used further down
// without another test. A new refusal that needs no file belongs before the sessions folder is
// made; after the run folder exists, errors must return through fail.
std::variant<ClaudeCodeStarter::Prepared, AgentSeamError> ClaudeCodeStarter::prepare(
    const SessionSpec& spec, const std::optional<SessionID>& resume) const {
    const bool acting = spec.kind == SessionSpec::Kind::acting;
    // 1, 2: hookups.
    if (spec.door && !guardProgram) return AgentSeamError::hookupMissing();
    if (acting) {
        if (!spec.guardHookup || !spec.askHookup) return AgentSeamError::hookupMissing();
        // With a guard program the plugin is written afresh for this run and needs a well-formed
        // session. Without one, a ready-made plugin folder has to be there. Both ways need a
        // prompt tool.
        if (guardProgram) {
            if (!promptTool || !isGuardSession(spec.guardHookup->session))
                return AgentSeamError::hookupMissing();
        } else if (!guardPluginFolder || guardPluginFolder->empty() || !promptTool) {
            return AgentSeamError::hookupMissing();
        }
    }
    // 3, 4.
    if (resume && !ClaudeCodeCommand::isSessionID(resume->rawValue))
        return failed("not a session id Velmor can resume");
    if (!acting && spec.webSearch && spec.handInFolder)
        return failed("a talk that reads a handed-in file cannot also search the web");
    // 5, 6.
    const std::string work = realPath(spec.folder);
    std::optional<std::string> handIn;
    if (spec.handInFolder) handIn = realPath(*spec.handInFolder);
    std::vector<std::string> closedHelper;
    // The helper's folders and the sessions folder are closed to the run, in the acting settings
    // and in the guard's own list. The sessions folder holds the files of other runs too.
    for (const auto& f : helperFolders) closedHelper.push_back(realPath(f));
    closedHelper.push_back(realPath(sessionsFolder));
    // 7: the hold folder.
    std::optional<std::string> hold;
    // A copy, because the hold folder is added to it below: the sandbox must let the run write its
    // held pushes there, and the git walk then covers that folder as well.
    std::vector<std::string> writeRoots = spec.edges.writeRoots;
    if (acting && spec.heldPushes) {
        hold = realPath(*spec.heldPushes);
        if (!parts.holdUsable || !parts.holdAdding)
            return failed(
                "held pushes are not built into this helper yet, so a run that holds its pushes cannot "
                "start");
        if (!parts.holdUsable(*hold)) return failed("a hold folder Velmor cannot name: " + *hold);
        writeRoots.push_back(*hold);
    }
    // 8, 9.
    std::vector<std::string> closedRead = withRealPaths(spec.edges.denyRead);
    std::vector<std::string> closedWrite = withRealPaths(spec.edges.denyWrite);
    // These places end up in permission rules, where a name such as "/w/a*" would be read as a
    // pattern and "/w/a)" would end the rule too soon. One such name refuses the run.
    std::vector<std::string> guarded{work};
    if (handIn) guarded.push_back(*handIn);
    for (const auto* list : {&closedHelper, &closedRead, &closedWrite})
        guarded.insert(guarded.end(), list->begin(), list->end());
    for (const auto& path : guarded)
        if (!guardable(path)) return failed("a folder name Velmor cannot guard: " + path);
    // 10.
    if (acting) {
        if (!sweepProgram) return failed("an acting run needs the sweep that stops what it leaves running");
        // Only a folder whose settings are trusted is searched; projectTrusted is set from the
        // same flag further down.
        if (spec.folderSettingsTrusted)
            if (auto name = velmorNamedServer(work))
                return failed("this folder's tool servers use Velmor's own name: " + *name);
    }
    // A talking run gets the plugin only when it has a handed-in folder. The tests that follow
    // matter because calling an empty std::function throws, and by then files would have been
    // written.
    const bool wantsPlugin = guardProgram && (acting || handIn);
    if (wantsPlugin && !parts.guardFiles)
        return failed("the guard plugin is not built into this helper yet, so this run cannot start");
    if (guardProgram && spec.door && !parts.doorMcpFile)
        return failed("the door tool server is not built into this helper yet, so this run cannot start");
    if (acting && guardProgram && !parts.askMcpFile)
        return failed("the ask tool server is not built into this helper yet, so this run cannot start");

    // 11: nothing is written before this point.
    if (auto error = makePrivate(sessionsFolder)) return *error;
    // This one id names the run folder and both canaries and is the launch tag, which ties them
    // together.
    const std::string runId = freshUuid();
    const std::string run = sessionsFolder + "/" + runId;
    if (auto error = makePrivate(run)) return *error;
    // 12.
    const std::string canaryRoot = realPath(canaryFolder);
    const std::string closedCanary = canaryRoot + "/velmor-run-" + runId + ".deny";
    const std::string openCanary = canaryRoot + "/velmor-run-" + runId + ".open";
    // Holds only files this run has created, so that cleanup does not unlink someone else's file
    // when writePrivate finds the name taken. fail captures the list by reference and sees what is
    // added later.
    std::vector<std::string> madeCanaries;
    auto fail = [&](AgentSeamError error) -> std::variant<Prepared, AgentSeamError> {
        removeRun(run, madeCanaries);
        return error;
    };

    // 13: settings.
    const std::string settingsPath = run + "/settings.json";
    std::optional<std::string> pluginPath;
    if (!acting) {
        if (auto error =
                writePrivate(ClaudeCodeSettings::talking(work, handIn, spec.webSearch), settingsPath))
            return fail(*error);
    } else {
        if (sweepProgram) {
            for (const auto* path : {&closedCanary, &openCanary}) {
                if (auto error = writePrivate("", *path)) return fail(*error);
                madeCanaries.push_back(*path);
            }
            // The two canaries differ on purpose: the closed one may be neither read nor written,
            // the open one may be read but not written. Both must be in the lists before the
            // settings are built.
            closedRead.insert(closedRead.begin(), closedCanary);
            closedWrite.insert(closedWrite.begin(), {closedCanary, openCanary});
        }
        Edges edges{writeRoots, closedRead, closedWrite, spec.edges.networkAllow,
                    spec.edges.commandsMayAskToLeaveSandbox};
        std::vector<std::string> gitParts;
        // The time budget applies to each root separately, so three large roots may take three
        // times as long. The result goes in as readOnly and so reaches the sandbox but not the
        // Edit rules.
        for (const auto& root : writeRoots)
            for (auto& part : gitPartsBelow(root)) gitParts.push_back(std::move(part));
        if (auto error =
                writePrivate(ClaudeCodeSettings::acting(edges, closedHelper, gitParts), settingsPath))
            return fail(*error);
        // The ready-made plugin, if there is one. With a guard program, the next step replaces it
        // by the run's own.
        pluginPath = guardPluginFolder;
    }

    // 14: the guard plugin.
    std::optional<std::string> guardSha;
    if (wantsPlugin) {
        const std::string plugin = run + "/guard";
        std::string shimFolder, keyFile;
        if (spec.guardHookup) {
            // For a socket "/h/g/sock" the helper folder is "/h/g" and the key file "/h/g/keys/"
            // plus the session. Only the key's path is written to the plugin, not the key.
            shimFolder = realPath(starterParentOf(spec.guardHookup->socket));
            keyFile = shimFolder + "/keys/" + spec.guardHookup->session;
        }
        // closedRead has the closed canary in front by now, so the guard refuses it just as the
        // settings do.
        json denied = closedRead;
        for (const auto& f : closedHelper) denied.push_back(f);
        json local = {{"session", spec.guardHookup ? spec.guardHookup->session : std::string()},
                      {"helperFolder", shimFolder},
                      {"keyFile", keyFile},
                      {"denied", denied},
                      {"deniedWrite", closedWrite},
                      {"localOnly", !acting}};
        if (!acting && handIn) local["handIn"] = *handIn;
        if (askWait) local["askWait"] = *askWait;
        if (auto error = makePrivate(plugin)) return fail(*error);
        for (const auto& file : parts.guardFiles(guardHookProgram.value_or(*guardProgram), plugin, local)) {
            // The test is coarse: two dots anywhere refuse the name, even in "a..b". Files already
            // written are removed through fail.
            if (file.relativePath.empty() || file.relativePath.starts_with("/") ||
                file.relativePath.find("..") != std::string::npos)
                return fail(failed("the guard plugin names a file outside its folder"));
            // For "hooks/x/y.json" the loop below makes "hooks" and then "hooks/x", since
            // makePrivate makes one level at a time and accepts a level that an earlier file
            // needed.
            const std::string path = plugin + "/" + file.relativePath;
            // Each folder on the way, made private.
            for (std::size_t at = file.relativePath.find('/'); at != std::string::npos;
                 at = file.relativePath.find('/', at + 1))
                if (auto error = makePrivate(plugin + "/" + file.relativePath.substr(0, at)))
                    return fail(*error);
            if (auto error = writePrivate(file.bytes, path)) return fail(*error);
            // The hash comes from the very bytes just written. The ask server's entry gets it
            // together with the plugin folder.
            if (starterLastComponent(path) == "guard.json") guardSha = sha256Hex(file.bytes);
        }
        pluginPath = plugin;
    }

    // 15: the MCP configuration. A missing base gives an empty server list, never a missing file.
    const std::string basePath = acting ? actingMCPConfigFile : doorConfigFile;
    std::optional<std::string> base = readWhole(basePath);
    // This value is passed along: the ask server is added to the base, then the door server to
    // that result, so a run with both keeps both.
    std::optional<std::string> mcp = base;
    std::optional<std::string> tool = promptTool;
    // When the plugin has no "guard.json" there is no hash, and the base configuration and
    // promptTool stay as they are.
    if (acting && guardProgram && pluginPath && guardSha) {
        mcp = parts.askMcpFile(mcp, *guardProgram, *pluginPath, *guardSha);
        tool = kAskTool;
    }
    if (guardProgram && spec.door) {
        const std::string door = run + "/door";
        if (auto error = makePrivate(door)) return fail(*error);
        const std::string doorShim = realPath(starterParentOf(spec.door->socket));
        // The door has a "guard.json" of its own in its own folder, with the door's session and
        // key and empty closed lists, apart from the plugin's file.
        json doorLocal = {{"session", spec.door->session},
                          {"helperFolder", doorShim},
                          {"keyFile", doorShim + "/keys/" + spec.door->session},
                          {"denied", json::array()},
                          {"deniedWrite", json::array()},
                          {"localOnly", false}};
        // Kept in one variable because the file and the hash given to doorMcpFile must come from
        // the same bytes. Encoding twice would risk a mismatch.
        const std::string doorBytes = slashEscaped(doorLocal);
        if (auto error = writePrivate(doorBytes, door + "/guard.json")) return fail(*error);
        mcp = parts.doorMcpFile(mcp, *guardProgram, door, sha256Hex(doorBytes), !acting && spec.handsTool);
    }
    const std::string mcpPath = run + "/mcp.json";
    if (auto error = writePrivate(mcp.value_or(R"({"mcpServers":{}})"), mcpPath)) return fail(*error);

    // 16: the argument vector.
    ClaudeCodeCommand command;
    command.executable = spec.program.url;
    command.settingsFile = settingsPath;
    command.mcpConfigFile = mcpPath;
    // Names the child's descriptor 3. The persona's text travels in the launch below and is not
    // written to the run folder.
    command.personaFile = "/dev/fd/3";
    if (acting) command.promptTool = tool;
    if (acting) command.pluginDirectory = pluginPath;
    command.model = spec.model;
    command.budgetUSD = spec.brake.maxCostUSD;
    if (resume) {
        command.resumeID = resume->rawValue;
    } else {
        // freshUuid gives uppercase and the session id is wanted in lowercase: "4B" becomes "4b".
        // A resumed run keeps its id as given, and hosted is not told about it.
        std::string id = freshUuid();
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        command.sessionID = id;
        if (parts.hosted) parts.hosted(*command.sessionID);
    }
    if (acting) command.addedFolders = spec.addedFolders;
    command.projectTrusted = acting && spec.folderSettingsTrusted;
    command.webSearch = !acting && spec.webSearch;
    // The hand-in folder goes to talking runs only, and the same pluginPath fills a different
    // field for each kind: pluginDirectory when acting, talkGuardPlugin when talking.
    if (!acting) command.handInFolder = handIn;
    if (!acting) command.talkGuardPlugin = pluginPath;

    // 17: the environment.
    auto environment = ClaudeCodeLaunch::buildEnvironment(baseEnvironment, environmentOverrides);
    if (hold) {
        // Applied last, on the merged environment, so that environmentOverrides cannot replace the
        // hold's entries.
        auto held = parts.holdAdding(environment, *hold);
        if (!held) return fail(failed("a hold folder Velmor cannot name: " + *hold));
        environment = std::move(*held);
    }

    // 18: the launch.
    Prepared prepared;
    prepared.runFolder = run;
    prepared.launch.argv = acting ? command.actingSession() : command.talkingRun();
    prepared.launch.folder = work;
    prepared.launch.environment = std::move(environment);
    prepared.launch.persona = spec.persona.text;
    // The run folder's name, so that a later helper can find what a killed one left running.
    prepared.launch.tag = runId;
    // The inode numbers are read here because both files exist by now. Their order follows the two
    // paths, open first and closed second.
    if (acting && sweepProgram)
        prepared.launch.sweep = ClaudeCodeLaunch::Sweep{
            *sweepProgram,
            openCanary,
            closedCanary,
            {ClaudeCodeLaunch::Sweep::inode(openCanary), ClaudeCodeLaunch::Sweep::inode(closedCanary)}};
    return prepared;
}

// Until the session exists, this function owns the run's files; afterwards the session does,
// through cleanup.
std::variant<std::shared_ptr<AgentSession>, AgentSeamError> ClaudeCodeStarter::start(
    asio::any_io_executor executor, const SessionSpec& spec, const std::optional<SessionID>& resume) const {
    auto prepared = prepare(spec, resume);
    if (auto* error = std::get_if<AgentSeamError>(&prepared)) return *error;
    auto& ready = std::get<Prepared>(prepared);
    std::vector<std::string> canaries;
    if (ready.launch.sweep) canaries = {ready.launch.sweep->canary, ready.launch.sweep->allowed};
    // Captures copies, because the session may call it long after this function and its prepared
    // value are gone.
    auto cleanup = [run = ready.runFolder, canaries] { removeRun(run, canaries); };
    auto made = ClaudeCodeSession::create(std::move(executor), ready.launch, spec.brake.timeLimit, cleanup,
                                          parts.addresses);
    // With no session to call cleanup later, it has to be called here, or the run folder and
    // canaries would stay behind.
    if (!made) {
        cleanup();
        return failed("the agent did not start: " + made.status().message());
    }
    return std::shared_ptr<AgentSession>(std::move(made).value());
}

}  // namespace velmor
