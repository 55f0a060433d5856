#!/usr/bin/env bash
# Installs what the build and the tests need, and only what is missing.
# Safe to run again: apt-get runs only for absent packages, `apt-get update` at most once.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)

packages=(
    cmake ninja-build g++ make pkg-config mold clang-format
    qt6-base-dev qt6-svg-dev qtkeychain-qt6-dev libgl-dev libxcb1-dev libxcb-xinput-dev libxcb-shape0-dev libxcb-xfixes0-dev
    nlohmann-json3-dev libsimdjson-dev nettle-dev libsqlite3-dev libicu-dev libasio-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev libcmark-dev
    fonts-dejavu-core ccache dbus tmux xvfb xauth xdotool trayer x11-utils python3
    gnome-keyring libsecret-tools
    bubblewrap socat git git-lfs
    openbox wmctrl dunst xcompmgr thunar xfce4-panel
    xclip
    qt6-multimedia-dev libpocketsphinx-dev libsphinxbase-dev pocketsphinx-en-us libpulse-dev
    pulseaudio pulseaudio-utils espeak-ng
    libecal2.0-dev evolution-data-server tzdata
    dpkg-dev lintian
    # The desktops the walks fetch and unpack (Weston, KWin, GNOME Shell) need these here; mutter
    # starts Xwayland from /usr/bin only, so without it the GNOME walk needs root.
    libglib2.0-bin util-linux xwayland
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
# Node.js and npm may come from a vendor build that bundles npm; only ask Debian when absent.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "install-deps: installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$here/fetch-usearch.sh"
