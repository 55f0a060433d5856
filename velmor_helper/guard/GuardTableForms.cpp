/*
 * Tables of command forms, each pairing an id, program names and a short description with a test
 * on the command's words. Most tests find the program's verb with progVerb, which steps over
 * options and their values, and then look for flags or a second verb after it. Others look for a
 * word anywhere, because the telling word can stand at different depths. Each table is a static
 * local, built on the first call and returned by const reference, so callers share one copy. The
 * tests only read words; they run nothing and touch no files.
 */
#include <unordered_map>

#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardTables {

using namespace guardtext;

namespace {

// The same "nothing found" value serves verb positions and firstOperand, so a test compares each
// position with it before using that position as an index.
constexpr auto npos = CommandIndex::npos;

// The verb finder reads each program's own value-taking options, so `kubectl -n prod delete`
// finds "delete", not "prod".
VerbSkip skipFor(std::string_view program) {
    // The keys are views of string literals, which live as long as the process, so the static map
    // can hold them without copies. Programs with the same option habits share one entry kind, as
    // podman and docker do.
    static const std::unordered_map<std::string_view, VerbSkip> map = {
        {"git", VerbSkip::Git},       {"kubectl", VerbSkip::Kube},   {"helm", VerbSkip::Helm},
        {"gh", VerbSkip::Gh},         {"glab", VerbSkip::Gh},        {"docker", VerbSkip::Docker},
        {"podman", VerbSkip::Docker}, {"buildah", VerbSkip::Docker}, {"skopeo", VerbSkip::Docker},
        {"crane", VerbSkip::Docker},  {"aws", VerbSkip::Aws},        {"systemctl", VerbSkip::Systemctl},
        {"cargo", VerbSkip::Cargo},   {"pulumi", VerbSkip::Pulumi},  {"terraform", VerbSkip::Pulumi},
        {"tofu", VerbSkip::Pulumi},   {"poetry", VerbSkip::PyTools}, {"uv", VerbSkip::PyTools},
        {"hatch", VerbSkip::PyTools}, {"flit", VerbSkip::PyTools},   {"twine", VerbSkip::PyTools}};
    // A program that isn't listed, such as gem or pod, falls back to None instead of failing.
    auto it = map.find(program);
    return it == map.end() ? VerbSkip::None : it->second;
}

// Takes the skip kind from the program actually named in the command, so a form shared by kubectl
// and helm reads each one's own options. Gives npos when there is no verb.
std::size_t progVerb(const FormWords& w) {
    return w.verb(skipFor(w.program()));
}

// Whole-word, case-sensitive comparison. A caller that must ignore case lowers the word first, as
// the diskutil form does.
bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    for (auto c : list)
        if (word == c) return true;
    return false;
}

// A command with no verb gives false, so a bare `kubectl` doesn't match a form that lists verbs.
bool verbIs(const FormWords& w, std::initializer_list<std::string_view> list) {
    auto v = progVerb(w);
    return v != npos && oneOf(w.wordAt(v), list);
}

// Tests the second-level verb: in `git stash drop`, v stands at "stash" and the word tested is
// "drop". v must be a found position, so callers rule out npos before they call this.
bool nextVerbIs(const FormWords& w, std::size_t v, std::initializer_list<std::string_view> list) {
    auto n = w.verbAfter(v);
    return n != npos && oneOf(w.wordAt(n), list);
}

// For programs whose every use counts, whatever the arguments are.
bool always(const FormWords&) {
    return true;
}

// False just for the one listing call. `crontab -l` gives false, while a bare `crontab` or
// `crontab -l -u bob` gives true, because the view must hold exactly that one word.
bool yesUnlessOnly(const FormWords& w, std::string_view only) {
    return !(w.size() == 1 && w[0] == only);
}

// Arguments are taken by value and moved into the form, so a table entry owns its strings and its
// test. The prefixes stay empty unless an entry passes them, as the disk formatting one does.
CommandForm form(std::string id, std::set<std::string, std::less<>> programs, std::string what,
                 std::function<bool(const FormWords&)> match, std::vector<std::string> prefixes = {}) {
    return CommandForm{std::move(id), std::move(programs), std::move(what), std::move(match),
                       std::move(prefixes)};
}

// gh commands read as an object and then an action, as in `gh pr merge`, so the verb picks the
// list and the next verb is looked up in it. An object with no branch here gives false.
bool ghWrite(const FormWords& w) {
    auto v = progVerb(w);
    if (v == npos) return false;
    auto verb = w.wordAt(v);
    auto n = w.verbAfter(v);
    std::string_view action = w.wordAt(n);
    if (verb == "pr")
        return oneOf(action,
                     {"create", "merge", "close", "comment", "review", "edit", "reopen", "ready", "lock"});
    if (verb == "issue")
        return oneOf(action,
                     {"create", "close", "comment", "edit", "delete", "reopen", "transfer", "lock", "pin"});
    if (verb == "release") return oneOf(action, {"create", "delete", "upload", "edit", "delete-asset"});
    if (verb == "repo")
        return oneOf(action, {"create", "delete", "edit", "archive", "rename", "fork", "sync", "deploy-key"});
    if (verb == "gist") return oneOf(action, {"create", "delete", "edit"});
    // Here the list names the reading actions, so an action it doesn't know counts as a change:
    // `gh secret set` is true, `gh label list` is false.
    if (oneOf(verb, {"secret", "variable", "ssh-key", "gpg-key", "label", "ruleset"}))
        return !oneOf(action, {"list", "view"});
    if (verb == "workflow") return oneOf(action, {"run", "enable", "disable"});
    if (verb == "run") return oneOf(action, {"rerun", "cancel", "delete"});
    // `gh api` reads by default. It becomes a write through a method option or through fields,
    // because gh switches to POST when fields are given without a method. httpWriteAt doesn't know
    // -f, --field, --raw-field or --input, so they are looked for separately. It gets the whole
    // word list because an option's value may be the word after position k.
    if (verb == "api") {
        const auto& all = w.index().words();
        return w.anyAt(v + 1, "httpWrite", [&](std::size_t k) { return httpWriteAt(all, k); }) ||
               w.hasFrom(v + 1, {"-f", "-F", "--field", "--raw-field", "--input"});
    }
    return false;
}

// Same shape as ghWrite, with GitLab's names. Merge requests and issues share one list of actions,
// and an unlisted action such as `glab mr list` gives false.
bool glabWrite(const FormWords& w) {
    auto v = progVerb(w);
    if (v == npos) return false;
    auto verb = w.wordAt(v);
    auto n = w.verbAfter(v);
    std::string_view action = w.wordAt(n);
    if (verb == "mr" || verb == "issue")
        return oneOf(action, {"create", "merge", "close", "note", "delete", "update", "approve"});
    if (verb == "release") return oneOf(action, {"create", "delete", "upload"});
    if (verb == "api") {
        const auto& all = w.index().words();
        return w.anyAt(0, "httpWrite", [&](std::size_t k) { return httpWriteAt(all, k); });
    }
    return false;
}

// Compares the part after the last slash, so /bin/rm counts like rm. It is needed for the word
// after find's -exec, which is an argument of find and not the program the form is looked up by.
bool rmProgram(std::string_view word) {
    return oneOf(lastSlashPart(word), {"rm", "shred", "srm", "unlink", "rmdir"});
}

// The first word of the view that is no option, from where the options end; npos when none.
std::size_t firstOperand(const FormWords& w) {
    for (std::size_t k = 0; k < w.size(); ++k) {
        // After "--" the next word is an operand even if it starts with a dash. When "--" is the
        // last word there is no operand.
        if (w[k] == "--") return k + 1 < w.size() ? k + 1 : npos;
        // A lone "-" usually stands for standard input or output, so it counts as an operand and
        // not as an option.
        if (!startsWith(w[k], "-") || w[k] == "-") return k;
    }
    return npos;
}

// The slash in the prefix keeps a neighbour such as /tmpfiles out, while /tmp itself is matched
// whole.
bool inTmp(std::string_view path) {
    return path == "/tmp" || startsWith(path, "/tmp/");
}

// Looks at the first character, so ">>", ">|" and "<<" count as well. A descriptor before the sign
// is a word of its own and is dealt with in lastOperandAt.
bool redirection(std::string_view word) {
    return startsWith(word, ">") || startsWith(word, "<");
}

// Word `k` of a command is the last operand of its program: the command ends after it, or a
// redirection (perhaps after its descriptor, 2>x) follows.
bool lastOperandAt(const std::vector<std::string>& all, std::size_t k) {
    if (k + 1 >= all.size() || redirection(all[k + 1])) return true;
    const auto& next = all[k + 1];
    // In `mv a /tmp/b 2 > log` the word after /tmp/b is "2" and a redirection follows it, so
    // /tmp/b is the last operand. In `mv /tmp/a b > log` the word after /tmp/a is "b", which isn't
    // all digits, so /tmp/a is not.
    return k + 2 < all.size() && redirection(all[k + 2]) &&
           next.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

const std::vector<CommandForm>& appleEvents() {
    static const std::vector<CommandForm> table = {
        form("A.osascript", {"osascript"}, "a script that drives another app", always),
        form("A.automator", {"automator"}, "an Automator workflow", always),
        form("A.shortcuts", {"shortcuts"}, "a Shortcut",
             [](const FormWords& w) {
                 // Listing and viewing run no shortcut. Any other verb counts, and so does a call
                 // with no verb at all.
                 auto v = w.verb();
                 return v == npos || !oneOf(w.wordAt(v), {"list", "view"});
             }),
        form("A.osacompile", {"osacompile"}, "a compiled script", always),
        // The desktop's own ways to drive other applications.
        form("A.xdotool", {"xdotool", "ydotool"}, "a desktop automation tool", always),
        form("A.wmctrl", {"wmctrl"}, "a window tool", always),
        form("A.dbus-send", {"dbus-send", "qdbus", "qdbus6"}, "a desktop bus message", always),
        form("A.dbus-call", {"gdbus", "busctl"}, "a desktop bus message",
             [](const FormWords& w) {
                 // These tools also list and inspect the bus; `busctl list` gives false, because
                 // the verb must be "call".
                 auto v = w.verb();
                 return v != npos && w.wordAt(v) == "call";
             }),
    };
    return table;
}

// git and rsync have several entries, each with its own id, wording and test, so one kind of
// change can be adjusted without touching the others. Where a test needs a verb, it gives false
// when none is found, except for the deploy form, which counts that case.
const std::vector<CommandForm>& irreversible() {
    static const std::vector<CommandForm> table = {
        form("B.git-push", {"git"}, "a git push",
             [](const FormWords& w) {
                 // The verb is checked against pushVerbs, so the lower-level push commands count
                 // too. In `git -C repo push` the skip kind steps over "repo", and the verb found
                 // is "push".
                 auto v = progVerb(w);
                 return v != npos && pushVerbs().count(w.wordAt(v)) > 0;
             }),
        form("B.git-push-url", {"git"}, "setting an address only for pushing",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 if (v == npos) return false;
                 // Without --push, `git remote set-url` changes the ordinary address and doesn't
                 // match this form.
                 if (w.wordAt(v) == "remote")
                     return nextVerbIs(w, v, {"set-url"}) && w.hasFrom(v + 1, {"--push"});
                 // git ignores case in the section and variable names of its settings, so the word
                 // is lowered first. The search is for a part of the word because the key carries
                 // other text in front, as in remote.origin.pushurl or url.<base>.pushInsteadOf.
                 if (w.wordAt(v) == "config")
                     return w.anyFrom(v + 1, "pushAddressKey", [](std::string_view word) {
                         auto l = asciiLower(word);
                         return contains(l, "pushurl") || contains(l, "pushinsteadof");
                     });
                 return false;
             }),
        form("B.git-clean", {"git"}, "git clean",
             [](const FormWords& w) {
                 // By default git clean refuses to delete without force, so the force flag
                 // decides. The short flag is asked for by its letter because it often comes
                 // bundled, as in -xdf.
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "clean" &&
                        (w.shortFlagFrom(v + 1, "f") || w.hasFrom(v + 1, {"--force"}));
             }),
        form("B.git-reset-hard", {"git"}, "git reset --hard",
             [](const FormWords& w) {
                 // These three modes update the files in the working folder as well. --soft and
                 // the default --mixed leave those files as they are, so they don't match.
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "reset" &&
                        w.hasFrom(v + 1, {"--hard", "--merge", "--keep"});
             }),
        form("B.git-branch-D", {"git"}, "a forced branch delete",
             [](const FormWords& w) {
                 // -D is short for --delete together with --force, so both spellings must be
                 // covered. A plain -d doesn't match, because git then refuses to drop a branch
                 // whose work isn't merged.
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "branch" &&
                        (w.hasFrom(v + 1, {"-D"}) ||
                         (w.hasFrom(v + 1, {"--delete", "-d"}) && w.hasFrom(v + 1, {"--force", "-f"})));
             }),
        form("B.git-filter", {"git"}, "a history rewrite",
             [](const FormWords& w) {
                 return verbIs(w, {"filter-branch", "filter-repo"});
             }),
        form("B.git-update-ref-d", {"git"}, "a ref delete",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "update-ref" && w.hasFrom(v + 1, {"-d"});
             }),
        form("B.git-reflog-expire", {"git"}, "a reflog expire",
             [](const FormWords& w) {
                 // Reflog entries are the usual way back to commits that no branch holds any more.
                 // Showing the reflog gives false.
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "reflog" && nextVerbIs(w, v, {"expire", "delete"});
             }),
        form("B.git-gc-prune", {"git"}, "a prune of unreachable work",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 if (v == npos) return false;
                 // `git prune` counts by itself, while `git gc` counts only with a pruning option.
                 // The prefix test takes both --prune and --prune=now.
                 if (w.wordAt(v) == "prune") return true;
                 return w.wordAt(v) == "gc" && w.anyFrom(v + 1, "startsPrune", [](std::string_view s) {
                     return startsWith(s, "--prune");
                 });
             }),
        form("B.git-stash-clear", {"git"}, "a stash drop",
             [](const FormWords& w) {
                 // `git stash pop` and `git stash list` give false; the form is about entries
                 // thrown away without being applied.
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "stash" && nextVerbIs(w, v, {"clear", "drop"});
             }),
        form("B.git-discard", {"git"}, "discarding edits",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 if (v == npos) return false;
                 // "--" and "." show that checkout is to overwrite files from git's copy, and
                 // force lets a branch switch do the same. `git checkout main` gives false, `git
                 // checkout -- notes.txt` gives true.
                 if (w.wordAt(v) == "checkout")
                     return w.hasFrom(v + 1, {"--", "."}) || w.shortFlagFrom(v + 1, "f") ||
                            w.hasFrom(v + 1, {"--force"});
                 if (w.wordAt(v) == "restore") {
                     // A bare `git restore` names no file, so there is nothing to discard.
                     if (v + 1 >= w.size()) return false;
                     bool staged = w.hasFrom(v + 1, {"--staged", "-S"});
                     // restore writes to the working folder unless --staged is given alone. So
                     // `git restore a.txt` is true, `git restore --staged a.txt` is false, and
                     // adding --worktree to that makes it true again.
                     return !staged || w.hasFrom(v + 1, {"--worktree", "-W"});
                 }
                 return false;
             }),
        form("B.rm-recursive", {"rm"}, "a recursive delete",
             [](const FormWords& w) { return w.shortFlag("rR") || w.has({"--recursive"}); }),
        form("B.find-delete", {"find"}, "find -delete",
             [](const FormWords& w) { return w.has({"-delete"}); }),
        // Every -exec of a find counts, not only the first: find . -exec echo {} ; -exec rm {} ;
        form("B.find-exec-rm", {"find"}, "find -exec rm",
             [](const FormWords& w) {
                 const auto& all = w.index().words();
                 // Position k counts in the command's full word list, since the program to run is
                 // the word after the option. The bounds check covers an -exec that ends the
                 // command. -ok and -okdir count although find asks before each run.
                 return w.anyAt(0, "findExecRm", [&](std::size_t k) {
                     return oneOf(all[k], {"-exec", "-execdir", "-ok", "-okdir"}) && k + 1 < all.size() &&
                            rmProgram(all[k + 1]);
                 });
             }),
        form("B.rsync-delete", {"rsync"}, "rsync --delete",
             [](const FormWords& w) {
                 // The prefix takes the variants too, such as --delete-after and
                 // --delete-excluded. --remove-source-files deletes on the sending side once a
                 // file is copied.
                 return w.any("startsDelete", [](std::string_view s) { return startsWith(s, "--delete"); }) ||
                        w.has({"--remove-source-files"});
             }),
        form("B.shred", {"shred", "srm"}, "a secure delete", always),
        form("B.tar-remove", {"tar", "bsdtar"}, "a tar that deletes the files it packs",
             [](const FormWords& w) { return w.has({"--remove-files"}); }),
        // kill -9 -1: every process of the user, the helper and the desktop among them.
        form("B.kill-all", {"kill"}, "stopping every process you run",
             [](const FormWords& w) {
                 // Starts at 1 because a first word of "-1" is a signal number: `kill -1 4242`
                 // sends signal 1 to one process. In `kill -9 -1` the second word is the target,
                 // and that matches.
                 for (std::size_t k = 1; k < w.size(); ++k)
                     if (w[k] == "-1") return true;
                 return false;
             }),
        form("B.diskutil-erase", {"diskutil"}, "erasing a disk",
             [](const FormWords& w) {
                 auto v = w.verb();
                 if (v == npos) return false;
                 // The verbs are written in mixed case, as in eraseDisk, so they are compared in
                 // lower case. The entries in the list must therefore be lower case too. "apfs"
                 // matches whatever follows it.
                 auto l = asciiLower(w.wordAt(v));
                 return startsWith(l, "erase") || oneOf(l, {"zerodisk", "randomdisk", "secureerase",
                                                            "reformat", "partitiondisk", "apfs"});
             }),
        form("B.disk-format", {"mkfs", "wipefs", "fdisk", "sfdisk", "parted", "sgdisk"}, "erasing a disk",
             [](const FormWords& w) {
                 // A listing call with no other word is let off: `fdisk -l` gives false, and a
                 // command that also names a device matches. The prefix below is for tools named
                 // by file system, such as mkfs.ext4.
                 return !(w.size() == 1 && oneOf(w[0], {"-l", "--list"}));
             },
             {"mkfs."}),
        form("B.dd-of", {"dd"}, "dd writing a device or file",
             [](const FormWords& w) {
                 // dd names its output with of=. Without that it writes to standard output and
                 // doesn't match.
                 return w.any("startsOf", [](std::string_view s) { return startsWith(s, "of="); });
             }),
        form("B.truncate", {"truncate"}, "truncating a file", always),
        form("B.npm-publish", {"npm", "pnpm", "yarn", "bun"}, "publishing a package",
             [](const FormWords& w) {
                 // The word may stand anywhere. These programs have no skip kind of their own in
                 // skipFor, and the verb can come second, as in `yarn npm publish`.
                 return w.has({"publish", "unpublish", "deprecate"});
             }),
        form("B.cargo-publish", {"cargo"}, "publishing a crate",
             [](const FormWords& w) {
                 return verbIs(w, {"publish", "yank", "owner"});
             }),
        form("B.gem-push", {"gem"}, "publishing a gem",
             [](const FormWords& w) {
                 return verbIs(w, {"push", "yank", "owner"});
             }),
        form("B.twine-upload", {"twine"}, "publishing to PyPI",
             [](const FormWords& w) {
                 return verbIs(w, {"upload", "register"});
             }),
        form("B.poetry-publish", {"poetry", "uv", "hatch", "flit"}, "publishing a package",
             [](const FormWords& w) { return verbIs(w, {"publish"}); }),
        form("B.pod-trunk-push", {"pod"}, "publishing a pod",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 return v != npos && oneOf(w.wordAt(v), {"trunk", "repo"}) && nextVerbIs(w, v, {"push"});
             }),
        form("B.image-push", {"docker", "podman", "buildah", "skopeo", "crane"}, "pushing an image",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 // copy counts beside push because skopeo and crane can send an image from one
                 // registry to another with it.
                 if (v != npos && oneOf(w.wordAt(v), {"push", "copy"})) return true;
                 if (v != npos && oneOf(w.wordAt(v), {"image", "manifest"}) && nextVerbIs(w, v, {"push"}))
                     return true;
                 // With buildx the push is a flag of the build, as in `docker buildx build --push
                 // .`, so no push verb shows up and both words are looked for anywhere.
                 return w.has({"buildx"}) && w.has({"--push"});
             }),
        form("B.swift-registry-publish", {"swift"}, "publishing a Swift package",
             [](const FormWords& w) {
                 auto v = progVerb(w);
                 return v != npos && w.wordAt(v) == "package-registry" && nextVerbIs(w, v, {"publish"});
             }),
        form("B.gh-write", {"gh"}, "a change on GitHub", ghWrite),
        form("B.glab-write", {"glab"}, "a change on GitLab", glabWrite),
        form("B.mail", {"mail", "mailx", "sendmail", "mutt", "msmtp"}, "sending mail", always),
        form("B.http-write", {"curl", "wget", "http", "https", "xh", "xhs"}, "sending data to a server",
             [](const FormWords& w) {
                 const auto& all = w.index().words();
                 // httpWriteAt is asked about each position, so both curl's options and the bare
                 // method word of `http DELETE` are found.
                 return w.anyAt(0, "httpWrite", [&](std::size_t k) { return httpWriteAt(all, k); });
             }),
        form("B.httpie-items", {"http", "https", "xh", "xhs"}, "sending data to a server",
             [](const FormWords& w) {
                 return w.any("httpieItem", [](std::string_view s) {
                     // HTTPie sends words such as name=x and count:=3 as data. Options and whole
                     // addresses are left out first, since an address may carry "=" in its query.
                     if (startsWith(s, "-") || contains(s, "://")) return false;
                     return contains(s, ":=") || (contains(s, "=") && !startsWith(s, "="));
                 });
             }),
        form("B.scp", {"scp", "sftp"}, "copying files to another machine", always),
        form("B.rsync-remote", {"rsync"}, "copying files to another machine",
             [](const FormWords& w) {
                 return w.any("isRemote", [](std::string_view s) { return isRemote(s); });
             }),
        form("B.aws-s3", {"aws"}, "a change in cloud storage",
             [](const FormWords& w) {
                 // The skip kind matters here: in `aws --region eu-west-1 s3 rm` the region must
                 // not be taken for the verb. Reading verbs such as `s3 ls` give false.
                 auto v = progVerb(w);
                 if (v == npos) return false;
                 if (w.wordAt(v) == "s3") return nextVerbIs(w, v, {"rm", "rb", "cp", "mv", "sync"});
                 if (w.wordAt(v) == "s3api")
                     return nextVerbIs(w, v, {"delete-object", "delete-bucket", "put-object"});
                 return false;
             }),
        form("B.gcloud-delete", {"gcloud", "gsutil"}, "a cloud delete",
             [](const FormWords& w) {
                 // These commands nest their groups to different depths, as in `gcloud compute
                 // instances delete`, so the word is looked for anywhere and not at a fixed verb
                 // position.
                 return w.has({"delete", "rm", "deploy"});
             }),
        form("B.kubectl", {"kubectl", "helm"}, "a change to a cluster",
             [](const FormWords& w) {
                 return verbIs(w, {"delete", "apply", "replace", "patch", "scale", "drain", "install",
                                   "upgrade", "uninstall", "rollback"});
             }),
        form("B.terraform", {"terraform", "tofu", "pulumi"}, "a change to infrastructure",
             [](const FormWords& w) {
                 // The three tools share one list of verbs. A preview such as `terraform plan`
                 // gives false.
                 return verbIs(w, {"apply", "destroy", "up", "import"});
             }),
        form("B.deploy", {"heroku", "vercel", "fly", "flyctl", "netlify", "firebase", "wrangler"}, "a deploy",
             [](const FormWords& w) {
                 auto v = w.verb();
                 // The list names verbs that only sign in or show something, so an unknown verb
                 // counts as a deploy. So does a missing one, because a bare `vercel` deploys the
                 // current folder.
                 return v == npos || !oneOf(w.wordAt(v), {"login", "whoami", "help", "version", "status",
                                                          "logs", "list", "ls"});
             }),
        form("B.stripe", {"stripe"}, "a payment service call", always),
        form("B.launchctl", {"launchctl"}, "starting a background job",
             [](const FormWords& w) {
                 return verbIs(w, {"load", "bootstrap", "enable", "submit", "kickstart"});
             }),
        form("B.systemctl", {"systemctl"}, "changing what runs on this computer",
             [](const FormWords& w) {
                 return verbIs(w, {"enable", "start", "link", "edit", "mask", "daemon-reload"});
             }),
        form("B.systemd-run", {"systemd-run"}, "starting a background job", always),
        form("B.crontab", {"crontab"}, "changing scheduled jobs",
             [](const FormWords& w) { return yesUnlessOnly(w, "-l"); }),
        form("B.at", {"at"}, "changing scheduled jobs",
             [](const FormWords& w) { return yesUnlessOnly(w, "-l"); }),
        form("B.defaults-write", {"defaults"}, "changing system settings",
             [](const FormWords& w) {
                 return verbIs(w, {"write", "delete", "import"});
             }),
        form("B.gsettings", {"gsettings"}, "changing system settings",
             [](const FormWords& w) {
                 auto v = w.verb();
                 // The prefix test also takes reset-recursively, which puts a whole schema back to
                 // its defaults.
                 return v != npos && (w.wordAt(v) == "set" || startsWith(w.wordAt(v), "reset"));
             }),
        form("B.dconf", {"dconf"}, "changing system settings",
             [](const FormWords& w) {
                 return verbIs(w, {"write", "reset", "load"});
             }),
        form("B.security", {"security"}, "using the keychain",
             [](const FormWords& w) {
                 auto v = w.verb();
                 if (v == npos) return false;
                 auto verb = w.wordAt(v);
                 // The verbs come in families, such as add-generic-password and
                 // find-internet-password, so their beginnings are compared. The find- and dump-
                 // families change nothing but can print what the keychain holds.
                 return startsWith(verb, "add-") || startsWith(verb, "delete-") || startsWith(verb, "set-") ||
                        startsWith(verb, "dump-") || startsWith(verb, "find-") || verb == "import";
             }),
        form("B.secret-tool", {"secret-tool"}, "using the keychain",
             [](const FormWords& w) {
                 // lookup counts with the changing verbs because it prints the stored secret.
                 return verbIs(w, {"store", "clear", "lookup"});
             }),
        form("B.sudo", {"sudo", "doas", "pkexec", "su"}, "a command as the administrator", always),
        form("B.cp-null", {"cp"}, "truncating a file",
             [](const FormWords& w) {
                 const auto at = firstOperand(w);
                 // Copying the empty device over a file leaves that file empty. The source must be
                 // the first operand, and a word must follow it as the target.
                 return at != npos && at + 1 < w.size() && w[at] == "/dev/null";
             }),
        // install copies its source over the target, so /dev/null empties it (-d only makes folders).
        form("B.install-null", {"install", "ginstall"}, "truncating a file",
             [](const FormWords& w) {
                 return !w.shortFlag("d") && !w.has({"--directory"}) && w.has({"/dev/null"});
             }),
        form("B.tee-null", {"tee"}, "truncating a file",
             [](const FormWords& w) {
                 // tee empties its files when its input is /dev/null. `tee log.txt < /dev/null`
                 // has log.txt as its first operand and the device as its input, so it matches;
                 // `tee < /dev/null` names no file and gives false.
                 const auto at = firstOperand(w);
                 if (at == npos || redirection(w[at])) return false;
                 // With append, an empty input adds nothing and the file keeps its content, so an
                 // append option before the first operand rules the form out.
                 for (std::size_t k = 0; k < at; ++k)
                     if (w[k] == "--append" || shortFlagWord(w[k], "a")) return false;
                 const auto& all = w.index().words();
                 return w.anyAt(0, "fromNull", [&](std::size_t k) {
                     return all[k] == "<" && k + 1 < all.size() && all[k + 1] == "/dev/null";
                 });
             }),
        form("B.ln-null", {"ln"}, "deleting a file",
             [](const FormWords& w) {
                 // A forced link replaces the file that was there, so `ln -sf /dev/null notes.txt`
                 // loses the content of notes.txt.
                 return (w.shortFlag("f") || w.has({"--force"})) && w.has({"/dev/null"});
             }),
        form("B.unlink", {"unlink"}, "deleting a file", always),
        // Files in /tmp are cleared away without a trace.
        form("B.mv-tmp", {"mv"}, "moving files into /tmp",
             [](const FormWords& w) {
                 std::size_t at = 0;
                 // Finds the first operand, stepping over an option's separate value as well. The
                 // step of 2 can pass the end, as with `mv -t` alone, so each later read checks
                 // `at` against the size first.
                 while (at < w.size() && startsWith(w[at], "-") && w[at] != "--")
                     at += oneOf(w[at], {"-t", "--target-directory", "-S", "--suffix"}) ? 2 : 1;
                 if (at < w.size() && w[at] == "--") ++at;
                 // When the first operand is already in /tmp the move takes nothing out of a
                 // lasting place, so it doesn't count.
                 if (at >= w.size() || inTmp(w[at])) return false;
                 const auto& all = w.index().words();
                 return w.anyAt(0, "intoTmp", [&](std::size_t k) {
                     // 19 is the length of "--target-directory=", so what remains is the folder.
                     if (startsWith(all[k], "--target-directory=")) return inTmp(all[k].substr(19));
                     if (k > 0 && (all[k - 1] == "-t" || all[k - 1] == "--target-directory"))
                         return inTmp(all[k]);
                     // Without a target option the last operand is the target, so a /tmp path
                     // elsewhere doesn't count. `mv a.txt /tmp/b > log` matches, since
                     // lastOperandAt ends the command's operands at the redirection.
                     return inTmp(all[k]) && lastOperandAt(all, k);
                 });
             }),
    };
    return table;
}

// Here the redirection sign itself plays the program, so the words after it begin with its target.
// ">>" isn't listed, because it appends.
const std::vector<CommandForm>& emptyingRedirects() {
    static const std::vector<CommandForm> table = {
        form("B.redirect-empty", {">", ">|"}, "truncating a file",
             [](const FormWords& w) {
                 const auto& all = w.index().words();
                 // The sign must come first, as in `> file`, or follow a command that prints
                 // nothing, as in `: > file`. With `echo hi > file` the first word is "echo", so
                 // the form gives false. Targets under /dev/ are left out because writing to
                 // /dev/null empties no file.
                 const bool alone = w.begin() == 1 || (w.begin() == 2 && oneOf(all[0], {":", "true"}));
                 return alone && w.size() == 1 && !startsWith(w[0], "/dev/");
             }),
    };
    return table;
}

// Pushes that the push form in irreversible() doesn't see, because the program is another one or
// the push is a second-level verb.
const std::vector<CommandForm>& sidePushes() {
    static const std::vector<CommandForm> table = {
        form("B.hub-push", {"hub"}, "a git push",
             [](const FormWords& w) {
                 // skipFor has no entry for hub, so git's skip kind is passed by hand; hub takes
                 // git's own options in front of the verb.
                 auto v = w.verb(VerbSkip::Git);
                 return v != npos && w.wordAt(v) == "push";
             }),
        form("B.git-side-push", {"git"}, "a git push",
             [](const FormWords& w) {
                 // In `git lfs push` the verb found is "lfs", which isn't in pushVerbs, so the
                 // second verb has to be tested.
                 auto v = progVerb(w);
                 return v != npos && oneOf(w.wordAt(v), {"lfs", "subtree"}) && nextVerbIs(w, v, {"push"});
             }),
    };
    return table;
}

}  // namespace velmor::GuardTables
