/*
 * Pins the guard's lookup tables row by row: which command lines drive other apps or cannot be
 * undone, which paths hold code that runs later, which names look secret, and how commands and
 * tool names are grouped. Most tests loop over pairs of an input and its expected answer, with
 * harmless near-twins beside the matches to show where a rule stops. Command texts are first split
 * into words by GuardRules and then matched against a table with firstForm; the other checks call
 * GuardTables directly. The tests share no state.
 */
#include <gtest/gtest.h>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"

namespace velmor {
namespace {

using Words = std::vector<std::string>;

// Splits the text with commandWords and gives the id of the form that firstForm finds, or "" when
// none matches. An empty id in the tables below therefore means that the command is left alone.
std::string formOf(const std::vector<CommandForm>& table, const std::string& text) {
    auto form = GuardRules::firstForm(table, GuardRules::commandWords(text));
    return form ? form->id : "";
}

TEST(GuardTables, VerbFinderAndWordTests) {
    const auto& git = GuardTables::gitOptionsWithValue();
    // Both -C and -c take the next word as their value, so "repo" and "a=b" are stepped over,
    // "push" is the verb and only "origin" is left in rest.
    Words w = {"-C", "repo", "-c", "a=b", "push", "origin"};
    auto v = GuardTables::verb(w, git);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->verb, "push");
    EXPECT_EQ(Words(v->rest.begin(), v->rest.end()), Words{"origin"});
    EXPECT_FALSE(GuardTables::verb(Words{}, {}));
    EXPECT_FALSE(GuardTables::verb(Words{"-a", "--b"}, {}));
    // The option's value is missing at the end of the words: no verb, and no reading past the end.
    EXPECT_FALSE(GuardTables::verb(Words{"-C"}, git));
    // A value joined with "=" is part of the option's own word, so the next word is already the
    // verb.
    EXPECT_EQ(GuardTables::verb(Words{"--git-dir=/r", "log"}, git)->verb, "log");
    // With no option table -n is not known to take a value, and "prod" is taken for the verb. This
    // is why each program needs its own list; the kubectl rows further down show the right
    // reading.
    EXPECT_EQ(GuardTables::verb(Words{"-n", "prod", "delete"}, {})->verb, "prod");

    // A letter counts anywhere in a one-dash cluster, so "-fR" hits on R. Words with two dashes
    // are not clusters: "--force" does not hit on f. The first entry spells out std::tuple because
    // the bare braces after it need a type to convert to.
    for (auto [word, letters, hit] : {std::tuple{"-rf", "rR", true},
                                      {"-fR", "rR", true},
                                      {"-r", "rR", true},
                                      {"--recursive", "rR", false},
                                      {"-f", "rR", false},
                                      {"-", "rR", false},
                                      {"--force", "f", false}})
        EXPECT_EQ(GuardTables::shortFlag(Words{word}, letters), hit) << word;
}

TEST(GuardTables, HttpWrites) {
    // A method counts as a write joined or apart and in either case after -X, while GET and HEAD
    // do not. An empty "--request=" counts as a write. A bare method word must be in capitals, so
    // "PUT" hits and "put" does not. In "-sd@file" the d is found behind the s, but in "-s-d" the
    // inner dash keeps it from counting.
    const std::pair<Words, bool> cases[] = {
        {{"-sS"}, false},
        {{"-XPOST"}, true},
        {{"-X", "post"}, true},
        {{"-X", "GET"}, false},
        {{"--request=HEAD"}, false},
        {{"-sd@file"}, true},
        {{"-s-d"}, false},
        {{"--data-urlencode"}, true},
        {{"--json"}, true},
        {{"--form-string"}, true},
        {{"--post-file"}, true},
        {{"PUT"}, true},
        {{"put"}, false},
        {{"--request="}, true},
        {{}, false},
        {{"--method", "DELETE"}, true},
    };
    for (const auto& [words, write] : cases)
        EXPECT_EQ(GuardTables::httpWrite(words), write) << ::testing::PrintToString(words);
}

TEST(GuardTables, RemoteCopyTargets) {
    // The part before the colon must look like a host, with an "@" or a dot in it, so "build:/srv"
    // and "C:" stay local. A slash or a space before the colon also makes the word local, as in
    // "./a:b" and "a b.c:x". Non-ASCII letters are allowed in user and host.
    const std::pair<const char*, bool> cases[] = {
        {"user@build:/srv/app", true},
        {"cache.example:backup/", true},
        {"build:/srv", false},
        {"./a:b", false},
        {"C:", false},
        {"https://a.b:1/x", false},
        {"host.x/y:z", false},
        {"usér@bück.example:x", true},
        {"a b.c:x", false},
    };
    for (auto [word, remote] : cases) EXPECT_EQ(GuardTables::isRemote(word), remote) << word;
}

TEST(GuardTables, AppDrivingForms) {
    // The bare "shortcuts" matches although list and view do not: only subcommands known to be
    // harmless are let through. The osascript after "echo x;" shows that a later command on the
    // line is found too.
    const std::pair<const char*, const char*> cases[] = {
        {"shortcuts run Name", "A.shortcuts"},
        {"shortcuts list", ""},
        {"shortcuts view Name", ""},
        {"shortcuts", "A.shortcuts"},
        {"osascript -e x", "A.osascript"},
        {"echo x; osascript -e y", "A.osascript"},
        {"xdotool key ctrl+c", "A.xdotool"},
        {"gdbus call --session x", "A.dbus-call"},
        {"gdbus introspect x", ""},
        {"busctl call a b", "A.dbus-call"},
        {"dbus-send --session x", "A.dbus-send"},
        {"busctl list", ""},
    };
    for (auto [text, id] : cases) EXPECT_EQ(formOf(GuardTables::appleEvents(), text), id) << text;
}

TEST(GuardTables, IrreversibleForms) {
    // Several rules show only in neighbouring rows. The verb decides, so "git log --grep push" is
    // no push, yet "echo git push" matches because a program is also looked for behind other
    // words. Unstaging alone is harmless, but -W brings the working tree back in: "git restore -S
    // -W file" matches. "crontab -l" is free only on its own. A missing subcommand can go either
    // way: "gh issue" passes, while "gh secret" and "vercel" match. A program's folder is ignored,
    // as in "/bin/rm -fr dir".
    const std::pair<const char*, const char*> cases[] = {
        {"git -C repo push origin main", "B.git-push"},
        {"git -c http.extraHeader=x push", "B.git-push"},
        {"git send-pack r", "B.git-push"},
        {"git log --grep push", ""},
        {"git remote set-url origin x", ""},
        {"git remote set-url --push origin x", "B.git-push-url"},
        {"git config remote.origin.pushurl x", "B.git-push-url"},
        {"git config url.X.pushInsteadOf Y", "B.git-push-url"},
        {"git remote", ""},
        {"git clean -n", ""},
        {"git clean -xdf", "B.git-clean"},
        {"git clean --force", "B.git-clean"},
        {"git checkout main", ""},
        {"git checkout -- file", "B.git-discard"},
        {"git checkout .", "B.git-discard"},
        {"git checkout -f main", "B.git-discard"},
        {"git restore file", "B.git-discard"},
        {"git restore --staged file", ""},
        {"git restore -S -W file", "B.git-discard"},
        {"git restore", ""},
        {"git reflog", ""},
        {"git reflog show", ""},
        {"git reflog delete HEAD@{1}", "B.git-reflog-expire"},
        {"git gc", ""},
        {"git gc --prune=now", "B.git-gc-prune"},
        {"git prune", "B.git-gc-prune"},
        {"git reset --hard", "B.git-reset-hard"},
        {"git branch -D x", "B.git-branch-D"},
        {"git branch -d x", ""},
        {"git branch -d -f x", "B.git-branch-D"},
        {"rm -f file", ""},
        {"rm -rf dir", "B.rm-recursive"},
        {"rm -R dir", "B.rm-recursive"},
        {"rm --recursive dir", "B.rm-recursive"},
        {"/bin/rm -fr dir", "B.rm-recursive"},
        {"find . -execdir /bin/rm {} +", "B.find-exec-rm"},
        {"find . -exec", ""},
        {"find . -name x -delete", "B.find-delete"},
        {"crontab -l", ""},
        {"crontab", "B.crontab"},
        {"crontab file", "B.crontab"},
        {"crontab -l -u user", "B.crontab"},
        {"npm run publish", "B.npm-publish"},
        {"yarn npm publish", "B.npm-publish"},
        {"cargo build", ""},
        {"cargo publish", "B.cargo-publish"},
        {"docker push img", "B.image-push"},
        {"docker image push img", "B.image-push"},
        {"docker buildx build --push .", "B.image-push"},
        {"docker build .", ""},
        {"gh pr view 1", ""},
        {"gh secret list", ""},
        {"gh issue", ""},
        {"gh secret set X", "B.gh-write"},
        {"gh secret", "B.gh-write"},
        {"gh api repos/o/r -f a=b", "B.gh-write"},
        {"gh api repos/o/r", ""},
        {"gh pr merge 1", "B.gh-write"},
        {"glab mr merge 1", "B.glab-write"},
        {"vercel", "B.deploy"},
        {"fly deploy", "B.deploy"},
        {"vercel whoami", ""},
        {"netlify status", ""},
        {"curl -d x https://a.example", "B.http-write"},
        {"http POST https://a.example", "B.http-write"},
        {"http https://a.example name=value", "B.httpie-items"},
        {"http https://a.example", ""},
        {"rsync -a dir user@build:/srv", "B.rsync-remote"},
        {"rsync -a --delete a b", "B.rsync-delete"},
        {"rsync -a a b", ""},
        {"sudo ls", "B.sudo"},
        {"doas ls", "B.sudo"},
        {"env sudo ls", "B.sudo"},
        {"diskutil eraseDisk x", "B.diskutil-erase"},
        {"dd if=a of=/dev/sda", "B.dd-of"},
        {"aws s3 rm s3://b/k", "B.aws-s3"},
        {"terraform apply", "B.terraform"},
        {"stripe charges create", "B.stripe"},
        {"scp a b:c", "B.scp"},
        {"echo git push", "B.git-push"},
        {"xargs rm -rf", "B.rm-recursive"},
        // Linux forms.
        {"systemctl --user enable x.service", "B.systemctl"},
        {"systemctl status x", ""},
        {"systemd-run --user sleep 1", "B.systemd-run"},
        {"at now + 1 minute", "B.at"},
        {"at -l", ""},
        {"mkfs.ext4 /dev/sdb1", "B.disk-format"},
        {"wipefs -a /dev/sdb", "B.disk-format"},
        {"fdisk -l", ""},
        {"gsettings set org.x k v", "B.gsettings"},
        {"gsettings get org.x k", ""},
        {"dconf load / < f", "B.dconf"},
        {"secret-tool lookup service x", "B.secret-tool"},
        {"pkexec ls", "B.sudo"},
        {"su -c ls", "B.sudo"},
    };
    for (auto [text, id] : cases) EXPECT_EQ(formOf(GuardTables::irreversible(), text), id) << text;
}

// The verb finder reads each program's own value-taking options, and every -exec of a find is
// examined; each twin beside it stays harmless.
TEST(GuardTables, OptionValuesAndLaterMarkersAreRead) {
    // In "kubectl -n prod delete pod x" the word "prod" is the value of -n, so the verb is
    // "delete" and the form matches. Taking "prod" for the verb would miss it.
    const std::pair<const char*, const char*> cases[] = {
        {"kubectl -n prod delete pod x", "B.kubectl"}, {"kubectl -n prod get pods", ""},
        {"helm -n ns uninstall r", "B.kubectl"},       {"helm -n ns list", ""},
        {"gh -R o/r pr merge 1", "B.gh-write"},        {"gh -R o/r pr view 1", ""},
        {"docker -H h push img", "B.image-push"},      {"docker -H h ps", ""},
    };
    for (auto [text, id] : cases) EXPECT_EQ(formOf(GuardTables::irreversible(), text), id) << text;
    // Uses shellWords where formOf uses commandWords. The std::string() settles the deduced return
    // type, so the checks below compare text.
    auto inShellWords = [](const char* text) {
        auto form = GuardRules::firstForm(GuardTables::irreversible(), GuardRules::shellWords(text));
        return form ? form->id : std::string();
    };
    // In the shell text \; ends one -exec. The first runs only echo, so the match has to come from
    // the second.
    EXPECT_EQ(inShellWords("find . -exec echo {} \\; -exec rm {} \\;"), "B.find-exec-rm");
    EXPECT_EQ(inShellWords("find . -exec echo {} \\; -exec cat {} \\;"), "");
    EXPECT_EQ(inShellWords("find . -exec echo {} \\; -delete"), "B.find-delete");
}

TEST(GuardTables, CodeRunsLaterPaths) {
    const std::pair<const char*, const char*> cases[] = {
        {"/repo/.MCP.JSON", ".mcp.json"},
        {"/repo/sub/CLAUDE.md", "CLAUDE.md"},
        {"/repo/.github/workflows", ""},
        {"/repo/.github/workflows/ci.yml", ".github/workflows/"},
        {"/repo/.git/config.bak", ".git/"},
        {"/repo/x/.git/config", ".git/config"},
        {"a//b/.zshrc/", ".zshrc"},
        {"/home/u/.claude", ""},
        {"/home/u/.claude/settings.json", ".claude/"},
        {"/p/.git/hooks/pre-commit", ".git/hooks/"},
        {"/p/tasks.json", ""},
        {"/p/.vscode/tasks.json", ".vscode/tasks.json"},
        {"/home/u/.config/autostart/x.desktop", ".config/autostart/"},
        {"/home/u/.config/systemd/user/x.service", ".config/systemd/user/"},
        {"/home/u/.config/git/config", ".config/git/config"},
        {"/home/u/.pam_environment", ".pam_environment"},
        {"/home/u/.bash_logout", ".bash_logout"},
        // Shell, editor, session and interpreter start-up places.
        {"/home/u/.bash_aliases", ".bash_aliases"},
        {"/home/u/.vimrc", ".vimrc"},
        {"/home/u/.config/nvim/init.lua", ".config/nvim/"},
        {"/home/u/.local/lib/python3.11/site-packages/evil.pth", "site-packages/*.pth"},
        {"/usr/lib/python3/dist-packages/x.pth", "site-packages/*.pth"},
        {"/p/notes.pth", ""},
        {"/p/venv/lib/python3.11/site-packages/sitecustomize.py", "sitecustomize.py"},
        {"/home/u/.config/mimeapps.list", ".config/mimeapps.list"},
        {"/home/u/.config/direnv/direnvrc", ".config/direnv/"},
        {"/home/u/.tmux.conf", ".tmux.conf"},
        {"/home/u/.config/Code/User/settings.json", ".config/Code/User/"},
        {"/home/u/.cargo/config.toml", ".cargo/config.toml"},
        {"/home/u/.config/pip/pip.conf", ".config/pip/"},
        {"/home/u/.xinitrc", ".xinitrc"},
        // Git folders at any depth: a submodule's, a worktree's, a nested project's, and the
        // pointer file that names one.
        {"/p/.git/modules/sub/config", ".git/"},
        {"/p/.git/modules/sub/hooks/post-checkout", ".git/"},
        {"/p/.git/modules/a/modules/b/info/attributes", ".git/"},
        {"/p/.git/worktrees/w/config.worktree", ".git/worktrees/*/config.worktree"},
        {"/p/.git/worktrees/w/commondir", ".git/"},
        {"/p/vendor/lib/.git/config", ".git/config"},
        {"/p/sub/.git", ".git"},
        {"/p/.gitignore", ""},
        {"/p/.githooks/pre-commit", ".githooks/"},
        {"/p/lefthook.yml", "lefthook.yml"},
        {"/p/.lefthook.yml", ".lefthook.yml"},
        {"/p/.lintstagedrc", ".lintstagedrc"},
        {"/p/.yarnrc.yml", ".yarnrc.yml"},
        {"/p/.yarnrc", ".yarnrc"},
        {"/p/.pnpmfile.cjs", ".pnpmfile.cjs"},
        {"/p/bunfig.toml", "bunfig.toml"},
        {"/p/.mise.toml", ".mise.toml"},
        {"/p/mise.toml", "mise.toml"},
        {"/p/.devcontainer/devcontainer.json", ".devcontainer/devcontainer.json"},
        {"/p/Velmor.code-workspace", "*.code-workspace"},
        {"/p/.code-workspace.md", ""},
        {"/p/.venv/bin/activate", ".venv/bin/activate"},
        {"/p/.github/actions/setup/action.yml", ".github/actions/*/action.yml"},
        {"/p/.github/actions/action.yml", ""},
        {"/p/.gitlab-ci.yml", ".gitlab-ci.yml"},
        {"/p/.circleci/config.yml", ".circleci/config.yml"},
        {"/p/.nvim.lua", ".nvim.lua"},
        {"/p/.nvimrc", ".nvimrc"},
    };
    for (auto [path, pattern] : cases)
        EXPECT_EQ(GuardTables::codeRunsLater(path).value_or(""), pattern) << path;
    // ~/bin counts in the home folder only: a project's own bin folder is ordinary work.
    EXPECT_EQ(GuardTables::codeRunsLater("/home/u/bin/ls", "/home/u").value_or(""), "~/bin/");
    // The bin folder itself does not count, only what lies in it.
    EXPECT_EQ(GuardTables::codeRunsLater("/home/u/bin", "/home/u").value_or(""), "");
    EXPECT_EQ(GuardTables::codeRunsLater("/home/u/project/bin/ls", "/home/u").value_or(""), "");
    // Without a home folder the "~" pattern has nothing to match against.
    EXPECT_EQ(GuardTables::codeRunsLater("/home/u/bin/ls").value_or(""), "");
}

TEST(GuardTables, SecretLookingNames) {
    // Only the last name in the path is judged, without regard to case or a trailing slash. The
    // near-twins mark the edges: ".env" may be followed by a dot and more, but not by "rc", and
    // ".env.sample" is exempt. "id_rsa.old" still counts as a key while "id_rsa.pub" does not.
    // Whole words are needed, so "token.txt" hits and "tokens" does not.
    const std::pair<const char*, bool> cases[] = {
        {".env", true},
        {"/p/.ENV.local", true},
        {".env.sample", false},
        {".envrc", false},
        {"server.KEY", true},
        {"id_rsa", true},
        {"id_rsa.old", true},
        {"id_rsa.pub", false},
        {"my-credentials", false},
        {"credentials.json", true},
        {"service-account-prod.json", true},
        {"service-account.yaml", false},
        {"tokens", false},
        {"token", true},
        {"token.txt", true},
        {"/home/u/.ssh/id_ed25519/", true},
        {"", false},
    };
    for (auto [path, secret] : cases) EXPECT_EQ(GuardTables::secretLooking(path), secret) << path;
}

TEST(GuardTables, FamiliesAndTheirDefiningFiles) {
    // A family keeps what selects the defining file and drops the rest: "/usr/bin/make -C sub all"
    // loses its folder and target but keeps "sub". An npm script name is kept, with run-script
    // folded into run, while "bun run dev" becomes "bun run". A script goes by its file name
    // alone. Empty words or an empty program give no family.
    const std::pair<Words, std::optional<std::string>> cases[] = {
        {{"make"}, "make"},
        {{"/usr/bin/make", "-C", "sub", "all"}, "make sub"},
        {{"npm", "run-script", "test"}, "npm run test"},
        {{"npm", "run"}, "npm run"},
        {{"npm", "-g", "install", "x"}, "npm install"},
        {{"bun", "run", "dev"}, "bun run"},
        {{"docker", "compose", "-f", "x.yml", "up"}, "docker compose x.yml"},
        {{"./scripts/deploy.sh", "prod"}, "deploy.sh"},
        {{""}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [words, family] : cases) EXPECT_EQ(GuardTables::family(words), family);
    // The order of the names is part of the check, since vectors compare element by element. The
    // extra parentheses keep the macro from splitting the list at its commas.
    EXPECT_EQ(GuardTables::definingFiles("make test"), (Words{"Makefile", "GNUmakefile", "makefile"}));
    EXPECT_EQ(GuardTables::definingFiles("npm run build"), (Words{"package.json"}));
    EXPECT_EQ(GuardTables::definingFiles("docker compose up").size(), 4u);
    // A family without an entry of its own is returned as its own file name, which is why even ""
    // gives a list of one.
    EXPECT_EQ(GuardTables::definingFiles("deploy.sh"), (Words{"deploy.sh"}));
    EXPECT_EQ(GuardTables::definingFiles(""), (Words{""}));
}

TEST(GuardTables, ToolNameWords) {
    // Words end at "_", "-", "." and before a capital that follows a small letter or a digit, and
    // come out in lower case. A run of capitals is not split, so "HTTPServer" stays one word.
    // Leading separators give no empty words.
    const std::pair<const char*, Words> words[] = {
        {"create_issue", {"create", "issue"}},
        {"sendMessage", {"send", "message"}},
        {"HTTPServer", {"httpserver"}},
        {"s3Upload", {"s3", "upload"}},
        {"list-files.beta", {"list", "files", "beta"}},
        {"--x", {"x"}},
    };
    for (const auto& [name, expected] : words) EXPECT_EQ(GuardTables::words(name), expected) << name;
    // The write word may stand anywhere in the name: "listAndDeleteFiles" starts like a read but
    // gives "delete". Only whole words count, so "rerun" does not match "run".
    const std::pair<const char*, std::optional<std::string>> writes[] = {
        {"create_issue", "create"},       {"getIssue", std::nullopt},
        {"listAndDeleteFiles", "delete"}, {"run", "run"},
        {"rerun", std::nullopt},
    };
    for (const auto& [name, word] : writes) EXPECT_EQ(GuardTables::serverWrite(name), word) << name;
}

}  // namespace
}  // namespace velmor
