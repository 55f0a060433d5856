#!/bin/sh
# Runs one test with a home and XDG places of its own, made fresh and removed afterwards, so that
# no test reads or writes the account's own home and none sees what an earlier run left there.
# The programs under test honour it as the account's home (VELMOR_TEST_ACCOUNT_HOME and its marker).
home=$(mktemp -d "${TMPDIR:-/tmp}/velmor-test-home.XXXXXX") || exit 1
: >"$home/.velmor-test-home"
# Commits made by tests need a name; the account's own configuration is not read.
printf '[user]\n\tname = Velmor Tests\n\temail = tests@velmor.invalid\n' >"$home/.gitconfig"
HOME=$home
XDG_CONFIG_HOME=$home/.config
XDG_DATA_HOME=$home/.local/share
XDG_STATE_HOME=$home/.local/state
XDG_CACHE_HOME=$home/.cache
VELMOR_TEST_ACCOUNT_HOME=$home
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME VELMOR_TEST_ACCOUNT_HOME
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
