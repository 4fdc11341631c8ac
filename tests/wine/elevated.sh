# shellcheck shell=bash disable=SC2154 # run.sh and lib.sh set the variables
# Sourced by run.sh after options.sh, whose run "account" printed with
# --verbose the account the runs work as.
#
# An elevated run looks at every part of the paths it opens before it opens
# them (src/platform/ReparseWalk.h) and refuses another account's links on
# the way. Wine gives its processes an elevated token, so the runs above
# walked their paths and had to pass through: Wine shows a Unix link as what
# it points to and makes no junction, so there was nothing to refuse. The
# refusals are tested by tests/platform/ReparseWalkTest.cpp.
if grep -q '^Account: .* (elevated)' "$tmp/out/account.err"; then
    echo "== the runs were elevated: each walked the paths it opened"
else
    echo "== the runs were not elevated: no walk of an elevated run was made here"
fi
