#!/bin/sh
# Runs one test with a home and XDG places of its own, made fresh and removed afterwards, so that
# no test reads or writes the account's own home and none sees what an earlier run left there.
# The programs under test honour it as the account's home (VELMOR_TEST_ACCOUNT_HOME and its marker).
# A test program run by hand makes the same home itself (PrivateTestHome.cpp): keep the two alike.
home=$(mktemp -d "${TMPDIR:-/tmp}/velmor-test-home.XXXXXX") || exit 1
: >"$home/.velmor-test-home"
# Commits made by tests need a name; the account's own configuration is not read.
printf '[user]\n\tname = Velmor Tests\n\temail = tests@velmor.invalid\n' >"$home/.gitconfig"
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_STATE_HOME=$home/.local/state
XDG_CACHE_HOME=$home/.cache
# The session's runtime folder holds a running Velmor's sockets: the tests' are their own.
mkdir -m 0700 "$home/.run" || exit 1
XDG_RUNTIME_DIR=$home/.run
VELMOR_TEST_ACCOUNT_HOME=$home
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR VELMOR_TEST_ACCOUNT_HOME
# A font set of the tests' own: text measures the same whatever fonts the machine has.
# A copy in the home, so that no program under test holds a file of the source tree open.
support=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$home/.test-fonts"
cp "$support/fonts.conf" "$home/.test-fonts/fonts.conf"
FONTCONFIG_FILE=$home/.test-fonts/fonts.conf
# A desktop of the tests' own for opening files: the system's data and settings folders as they
# are, less the programs they list and the choices of which opens what, so that xdg-open and gio
# see only what a test puts in its home. D-Bus services, icons and the MIME database stay.
desktop=$home/.test-desktop
mkdir -p "$desktop/share/applications" "$desktop/xdg"
for entry in /usr/share/*; do
    [ "${entry##*/}" = applications ] || ln -s "$entry" "$desktop/share/"
done
for entry in /etc/xdg/*; do
    case ${entry##*/} in
    *mimeapps.list) ;;
    *) ln -s "$entry" "$desktop/xdg/" ;;
    esac
done
printf '[Default Applications]\n' >"$desktop/share/applications/mimeapps.list"
XDG_DATA_DIRS=$desktop/share
XDG_CONFIG_DIRS=$desktop/xdg
# xdg-open's last resorts: the mail-capability files and the well-known web browsers it tries in
# turn. None here; a test that wants a program names it in its own home.
: >"$desktop/mailcap"
MAILCAPS=$desktop/mailcap
BROWSER=false
export FONTCONFIG_FILE XDG_DATA_DIRS XDG_CONFIG_DIRS MAILCAPS BROWSER
# The session's desktop, scale and theme choices are the developer's, not the tests'.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID
unset QT_QPA_PLATFORMTHEME QT_STYLE_OVERRIDE QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_FONT_DPI
unset QT_AUTO_SCREEN_SCALE_FACTOR QT_ENABLE_HIGHDPI_SCALING GDK_SCALE GDK_DPI_SCALE GTK_THEME
"$@"
status=$?
chmod -R u+rwx "$home" 2>/dev/null
rm -rf "$home"
# A test that died of a signal is reported as such.
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
    trap - "$((status - 128))" 2>/dev/null
    kill -s "$((status - 128))" $$
fi
exit "$status"
