#!/usr/bin/env python3
"""End-to-end test of the Debian package: the programs a person installs, not the build tree's.

The package is made with CPack from the build tree into the work folder, checked (its dependencies,
no maintainer scripts, the version), and unpacked with `dpkg -x` into a temporary root. Velmor is
started through the package's `velmor` command on a private X server, with a private home, no
VELMOR_RESOURCES and a PATH without the build folder. Shown:

1. Setup's "Install the Helper…" copies the runner from the unpacked package into the home.
2. The Sessions page installs the hook: the relay Claude Code's settings run is the package's
   velmor-hook, copied byte for byte. A real Claude Code session's permission request then opens
   the island, and Allow there lets the command run.
3. The chat answers through the package's velmor-helper, started by the package's runner.
4. Every process of the run was started from the unpacked root or the system, and none of them has
   a file of the build folder or of the source tree open, mapped or on its command line.
5. The package unpacked again over the running programs, as an upgrade replaces them: the helper
   runs on from its replaced file and answers the next chat turn, and the settings and Claude Code's
   hook entries are as they were.

Usage: package_e2e_test.py --build DIR --cpack PATH [--work DIR] [--install DIR] [--keep]
Exit status 0 when every step passed.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent.parent
sys.path.insert(0, str(HERE))
sys.dont_write_bytecode = True  # nothing written into the source tree

from app_window import (HELLO, PAGE_MARGIN, VelmorApp, XServer, click_below, click_until, end_runs_left, open_chat,  # noqa: E402
                        press, type_in, wait_until, wait_window, words, xdo)
from claude_session import (ClaudeSession, E2eError, PrivateHome, TOKEN, api_environment, check,  # noqa: E402
                            install_claude_code, run_e2e)
from scripted_api_server import ScriptedApiServer  # noqa: E402

HOOK_DONE = "Installed. New Claude Code sessions now show in Velmor"
# What the programs Velmor runs come from; the package names them (tools/install-deps.sh too).
RUNTIME_DEPENDS = ("python3", "bubblewrap", "git", "git-lfs", "socat")
# The programs in /usr/lib/velmor. The relay runs from its copy in Claude Code's folder, the others
# from the package.
PROGRAMS = ("Velmor", "velmor-helper", "velmor-hook", "velmor-guard-hook", "velmor-sweep", "velmor-embed")


def make_package(args, work):
    """The .deb CPack makes from the built tree, and its version."""
    out = work / "package"
    done = subprocess.run([args.cpack, "-G", "DEB", "--config", str(Path(args.build) / "CPackConfig.cmake"),
                           "-B", str(out)], capture_output=True, text=True, timeout=600)
    check(done.returncode == 0, f"cpack failed ({done.returncode}):\n{done.stdout[-3000:]}\n{done.stderr[-3000:]}")
    debs = sorted(out.glob("velmor_*.deb"))
    check(len(debs) == 1, f"cpack made {[d.name for d in debs]}")
    return debs[0]


def control(deb, field):
    return subprocess.run(["dpkg-deb", "-f", str(deb), field], capture_output=True, text=True, check=True,
                          timeout=60).stdout.strip()


def check_control(deb, work):
    version = control(deb, "Version")
    upstream, _, revision = version.partition("-")
    project_line = (SOURCE / "CMakeLists.txt").read_text()
    check(f"project(Velmor VERSION {upstream} " in project_line and revision,
          f"the package's version {version} is not the project's and a Debian revision")
    arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True, check=True).stdout.strip()
    check(deb.name == f"velmor_{version}_{arch}.deb", f"the package's file is named {deb.name}")
    depends = [d.strip().split(" ")[0] for d in control(deb, "Depends").replace("|", ",").split(",")]
    for name in RUNTIME_DEPENDS:
        check(name in depends, f"{name} missing from Depends: {depends}")
    check(any(d.startswith("libqt6widgets6") for d in depends), f"no library dependencies from shlibdeps: {depends}")
    # Nothing runs at install, upgrade or removal: the person's folder, settings, keyring items and
    # Claude Code's hook entries are never touched by the package manager.
    ctrl = work / "control"
    subprocess.run(["dpkg-deb", "-e", str(deb), str(ctrl)], check=True, timeout=60)
    check(sorted(p.name for p in ctrl.iterdir()) == ["control", "md5sums"],
          f"maintainer scripts in the package: {sorted(p.name for p in ctrl.iterdir())}")


def check_layout(root):
    lib = root / "usr" / "lib" / "velmor"
    for program in PROGRAMS:
        check(os.access(lib / program, os.X_OK), f"{program} missing from /usr/lib/velmor")
    check(sorted(p.name for p in lib.iterdir()) == sorted(PROGRAMS),
        f"more than the programs in /usr/lib/velmor: {sorted(p.name for p in lib.iterdir())}")
    # The guard's hook program runs from the package alone: with no plugin named it refuses the call.
    answered = subprocess.run([str(lib / "velmor-guard-hook"), "guard"], input=b"{}", capture_output=True,
                              env={"PATH": "/usr/bin:/bin"}, timeout=30)
    check(answered.returncode == 0 and b"cannot be reached" in answered.stdout,
          f"the packaged guard hook answered {answered.returncode}: {answered.stdout!r} {answered.stderr!r}")
    share = root / "usr" / "share"
    for part in ("velmor/runner/velmor-runner", "velmor/engine/velmor_engine.py", "velmor/sounds",
                 "velmor/demo/zazo-ready", "velmor/icons", "velmor/product/embed/LICENSE-USEARCH",
                 "velmor/product/embed/MODEL-LICENCE.md", "velmor/LICENSE-TIRVAK",
                 "applications/velmor.desktop", "icons/hicolor/scalable/apps/velmor.svg",
                 "doc/velmor/copyright", "doc/velmor/changelog.Debian.gz"):
        check((share / part).exists(), f"/usr/share/{part} missing from the package")
    command = root / "usr" / "bin" / "velmor"
    check(command.resolve() == (lib / "Velmor").resolve(), f"/usr/bin/velmor leads to {command.resolve()}")
    check("Exec=velmor " in (share / "applications" / "velmor.desktop").read_text(),
          "the desktop entry does not start the velmor command")


def foreign_places(home, root, build, allowed):
    """The files of the build folder or the source tree that a process of the run (one whose HOME is
    the test's) runs from, has open or mapped, or names on its command line, outside the `allowed`
    folders (the test's own work folder, Claude Code's install); and the programs of Velmor's that
    run from outside the unpacked root."""
    mark = f"HOME={home}".encode()
    forbidden = tuple(str(p) + "/" for p in {Path(build).resolve(), SOURCE.resolve()})
    allowed = tuple(str(Path(p).resolve()) + "/" for p in allowed)
    found, programs = [], {}
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit() or int(entry.name) == os.getpid():
            continue
        with contextlib.suppress(OSError):
            environ = (entry / "environ").read_bytes().split(b"\0")
            if mark not in environ:
                continue
            exe = os.readlink(entry / "exe").removesuffix(" (deleted)")
            places = [exe] + [v.decode(errors="replace").partition("=")[2] for v in environ]
            places += [a.decode(errors="replace") for a in (entry / "cmdline").read_bytes().split(b"\0")]
            for fd in (entry / "fd").iterdir():
                with contextlib.suppress(OSError):
                    places.append(os.readlink(fd))
            places += [line.split(maxsplit=5)[5] for line in (entry / "maps").read_text().splitlines()
                       if len(line.split(maxsplit=5)) == 6]
            for place in places:
                if any(f in place for f in forbidden) and not any(place.startswith(a) for a in allowed):
                    found.append(f"{entry.name} ({exe}): {place}")
            name = Path(exe).name
            if name in PROGRAMS and name != "velmor-hook":
                programs.setdefault(name, []).append(exe)
    outside = {n: e for n, e in programs.items() if any(not p.startswith(str(root) + "/") for p in e)}
    return sorted(set(found)), programs, outside


def helper_pids(home, lib):
    """The velmor-helper processes of the run, started from `lib` (replaced or not)."""
    mark = f"HOME={home}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        with contextlib.suppress(OSError):
            if entry.name.isdigit() and mark in (entry / "environ").read_bytes().split(b"\0") and \
                    os.readlink(entry / "exe").removesuffix(" (deleted)") == str(lib / "velmor-helper"):
                found.append(int(entry.name))
    return sorted(found)


def run(args):
    work = Path(args.work or tempfile.mkdtemp(prefix="velmor-package-e2e-")).resolve()
    if work.exists():
        shutil.rmtree(work)
    work.mkdir(parents=True)
    print("step 0: the package made, checked and unpacked", flush=True)
    deb = make_package(args, work)
    check_control(deb, work)
    root = work / "root"
    subprocess.run(["dpkg", "-x", str(deb), str(root)], check=True, timeout=120)
    check_layout(root)
    command = str(root / "usr" / "bin" / "velmor")

    runtime = tempfile.mkdtemp(prefix="vpk-")
    os.chmod(runtime, 0o700)
    # The helper's sockets live under the home: a short path keeps them under the socket limit.
    home = Path(runtime) / "h"
    project = home / "project"
    project.mkdir(parents=True)
    claude_home = PrivateHome(home, project)
    # Claude Code as it comes, in auto mode: the installer's "Ask me first", on as it comes, is what
    # makes the terminal's requests reach the hook.
    claude_home.write_settings({})
    bin_dir = home / ".local" / "bin"
    bin_dir.mkdir(parents=True)
    os.symlink(install_claude_code(Path(args.install)), bin_dir / "claude")
    (home / ".claude" / ".credentials.json").write_text('{"claudeAiOauth": {"accessToken": "test-only"}}')
    # The person's folder: the package's demo folder.
    folder = home / "Zazo"
    shutil.copytree(root / "usr" / "share" / "velmor" / "demo" / "zazo-ready", folder)
    for part in (root / "usr" / "share" / "velmor" / "engine").glob("velmor_*.py"):
        shutil.copy2(part, folder / "engine" / part.name)
    conf = home / ".config" / "velmor" / "Velmor.conf"
    conf.parent.mkdir(parents=True)
    conf.write_text(f"[General]\nvelmorFolderBookmark={folder}\nvelmorFolderPath={folder}\n")

    api = ScriptedApiServer(work / "api.jsonl")
    port = api.start()
    # No VELMOR_RESOURCES, and nothing of the build folder on PATH.
    app_env = {"PATH": f"{bin_dir}:/usr/bin:/bin", **api_environment(port), "CLAUDE_CODE_OAUTH_TOKEN": TOKEN,
               "VELMOR_RESOURCES": ""}
    app_env.pop("ANTHROPIC_API_KEY")
    xlog = open(work / "xvfb.log", "w")
    xserver = XServer(xlog, work / "framebuffer")
    app = None
    try:
        app = VelmorApp(command, xserver.display, home, runtime, work / "report", work / "app.log", extra_env=app_env)
        check(os.readlink(f"/proc/{app.proc.pid}/exe") == str(root / "usr" / "lib" / "velmor" / "Velmor"),
              f"the velmor command ran {os.readlink(f'/proc/{app.proc.pid}/exe')}")

        print("step 1: the helper installed from Setup, out of the package", flush=True)
        app.open_link("velmor://setup")
        for attempt in range(3):  # a click on a step drawn again as the page settles is lost
            app.click(app.wait_button(name="setupStep-helper"))
            with contextlib.suppress(E2eError):
                app.wait_for(lambda st: app.button(st, text="Install the Helper…") is not None, "the helper step", 15)
                break
        click_below(app, "Install the Helper…")
        wait_window(app, "Install the helper")
        press(app, "Return")
        scripts = home / ".local" / "share" / "velmor" / "scripts"
        wait_until(lambda: (scripts / "velmor-runner").is_file(), "the runner in the helper folder", 60)
        packaged = root / "usr" / "share" / "velmor" / "runner"
        check((scripts / "velmor-runner").read_bytes() == (packaged / "velmor-runner").read_bytes(),
              "the installed runner is not the package's")
        sweep = scripts / "velmor-sweep"
        wait_until(lambda: sweep.is_symlink(), "the sweep's link in the helper folder", 30)
        check(os.readlink(sweep) == str(root / "usr" / "lib" / "velmor" / "velmor-sweep"),
              f"the sweep's link leads to {os.readlink(sweep)}")

        print("step 2: the hook installed from Sessions answers a real session's request on the island",
              flush=True)
        app.open_link("velmor://sessions")
        app.wait_for(lambda st: "Sessions" in st.get("texts", []), "the Sessions page")
        click_until(app, "Hook…", lambda st: app.button(st, name="showChangeButton") is not None, "the installer")
        app.click(app.wait_button(name="showChangeButton"))
        app.wait_button(name="applyButton", timeout=60)
        # The auto-mode paragraph and its switch take the room that kept "Install" in view.
        click_below(app, name="applyButton", left=PAGE_MARGIN)
        app.wait_for(lambda st: any(t.startswith(HOOK_DONE) for t in st.get("texts", [])), "the hook installed", 60)
        relay = home / ".claude" / "velmor" / "velmor-hook"
        check(relay.read_bytes() == (root / "usr" / "lib" / "velmor" / "velmor-hook").read_bytes(),
              "the relay in Claude Code's settings is not the package's")
        settings = (home / ".claude" / "settings.json").read_text()
        check("/.claude/velmor/velmor-hook" in settings, f"the hook never reached the settings: {settings}")
        click_until(app, "Done", lambda st: not any(t.startswith(HOOK_DONE) for t in st.get("texts", [])),
                    "the installer's words gone")
        app.click(app.wait_button(name="closeButton"))
        app.move_away()
        claude_env = {**api_environment(port), "XDG_RUNTIME_DIR": runtime}
        with ClaudeSession(install_claude_code(Path(args.install)), claude_home, project, env=claude_env) as claude:
            try:
                claude.wait_ready()
                claude.send_prompt("Please run `echo velmor-packaged > packaged.txt` now")
                app.click(app.wait_button(name="allowButton", timeout=90))
                claude.wait_for(r"Finished: ", timeout=60)
                check((project / "packaged.txt").read_text().strip() == "velmor-packaged", "the allowed command never ran")
            except Exception:
                print("---- screen ----\n" + claude.screen(400), flush=True)
                raise

        print("step 3: the chat answers through the package's helper", flush=True)
        app.move_away()
        open_chat(app)
        type_in(app, "hello")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: HELLO in words(st), "the chat's answer", timeout=180)

        print("step 4: every program from the unpacked root, nothing from the build folder", flush=True)
        found, programs, outside = foreign_places(home, root, args.build,
                                                  [work, Path(args.install) / "node_modules"])
        check("velmor-helper" in programs, f"no helper runs: {programs}")
        check(not outside, f"programs of Velmor's run from outside the package: {outside}")
        check(not found, "the build folder or the source tree in use:\n  " + "\n  ".join(found[:20]))
        log = (work / "app.log").read_text(errors="replace")
        log += "".join(p.read_text(errors="replace") for p in (home / ".local" / "state" / "velmor" / "logs").glob("*.log"))
        share, lib = root / "usr" / "share" / "velmor", root / "usr" / "lib" / "velmor"
        check(f"Velmor programs: {lib}, resources: {share}\n" in log, "the app's log does not say it runs from the package")
        for place in {str(Path(args.build).resolve()), str(SOURCE.resolve())}:
            check(not any(place in line and str(work) not in line for line in log.splitlines()),
                  f"the app's output or logs name {place}")

        print("step 5: unpacked again over the running programs, as an upgrade does", flush=True)
        lib = root / "usr" / "lib" / "velmor"
        kept = {p: p.read_bytes() for p in (conf, home / ".claude" / "settings.json")}
        helpers = helper_pids(home, lib)
        check(helpers, "no helper runs before the upgrade")
        subprocess.run(["dpkg", "-x", str(deb), str(root)], check=True, timeout=120)
        check(all(os.readlink(f"/proc/{pid}/exe").endswith(" (deleted)") for pid in helpers),
              "the helper's file was not replaced")
        type_in(app, "hello")
        xdo(app, "key", "Return")
        app.wait_for(lambda st: words(st).count(HELLO) >= 2, "the chat's answer after the upgrade", timeout=180)
        check(helper_pids(home, lib) == helpers, f"the helper was restarted: {helpers} -> {helper_pids(home, lib)}")
        for path, data in kept.items():
            check(path.read_bytes() == data, f"{path} changed across the upgrade")
    except Exception:
        if app:
            print(f"---- report ----\n{app.state()!r}", flush=True)
        with contextlib.suppress(OSError):
            print(f"---- app.log ----\n{(work / 'app.log').read_text()[-3000:]}", flush=True)
        raise
    finally:
        if app:
            app.stop()
        end_runs_left(home)
        xserver.stop()
        xlog.close()
        api.stop()
        shutil.rmtree(runtime, ignore_errors=True)
    print("package e2e: passed", flush=True)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    return run_e2e(
        "package e2e",
        "End-to-end test of the Debian package, unpacked under a temporary root.",
        run,
        [("--build", "the build folder (its CPackConfig.cmake)"), ("--cpack", "the cpack program")],
    )


if __name__ == "__main__":
    sys.exit(main())
