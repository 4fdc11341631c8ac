# shellcheck shell=bash disable=SC2034,SC2154 # run.sh and lib.sh set the variables, and read $immutable
# Sourced by run.sh: the files the tool makes for itself (the lock, the
# temporary file, the backup) and what it keeps of the settings file (its
# DACL, its other names), with links, locks and DACLs as Windows sees them.
echo "== lock, temporary files and backup"

Q=$tmp/docs/Quorvel
lock=$Q/.Quorvel.ini.lock
elsewhere=$tmp/elsewhere
mkdir -p "$elsewhere"

# A backup name that is a symbolic link (Wine shows a Unix link as the file
# it points to): the link is replaced by the backup, a file of its own, and
# the file it pointed to stays as it was.
settings_for_run
printf 'not a backup\r\n' >"$elsewhere/victim.ini"
ln -s "$elsewhere/victim.ini" "$user_ini.bak"
run_tool backup-link "$tool" --backup
expect_stderr_empty backup-link
expect_text "$user_ini" "$before$after"
if [ -L "$user_ini.bak" ] || [ ! -f "$user_ini.bak" ]; then
    fail "the backup is not a file of its own: $(ls -l "$user_ini.bak" 2>&1)"
else
    expect_text "$user_ini.bak" "$before"
fi
expect_text "$elsewhere/victim.ini" $'not a backup\r\n'
rm -f "$user_ini.bak"
expect_only_settings_file

# A lock file name that is a symbolic link: never opened through, so never
# deleted through; the run ends with the lock file's name and the reason.
settings_for_run
printf 'not a lock\r\n' >"$elsewhere/victim.lock"
ln -s "$elsewhere/victim.lock" "$lock"
run_tool lock-link "$tool"
grep -qx 'DBIniUpdater: Unable to lock .*\\Quorvel\\\.Quorvel\.ini\.lock (a symbolic link)'$'\r' \
    "$tmp/out/lock-link.err" || fail "no refusal of the link: $(cat "$tmp/out/lock-link.err")"
expect_text "$user_ini" "$before"
[ -L "$lock" ] || fail "the link at the lock file's name is gone"
expect_text "$elsewhere/victim.lock" $'not a lock\r\n'

# The lock held by another process the whole run long (the launcher holds
# the lock file open without sharing): the run waits for it, then gives up
# with the settings file's name, and writes nothing.
settings_for_run
printf '%s' "\"$W\\setup\\DBIniUpdater.exe\"" >"$tmp/out/lock-busy.cmdline"
run_tool lock-busy "$launcher" --hold "$(winpath "$lock")" "$(winpath "$tmp/out/lock-busy.cmdline")"
grep -qx 'DBIniUpdater: Unable to lock .*\\Quorvel\\Quorvel\.ini (another update of this file did not finish within 10 s)'$'\r' \
    "$tmp/out/lock-busy.err" || fail "no wait for the lock: $(cat "$tmp/out/lock-busy.err")"
expect_text "$user_ini" "$before"
rm -f "$lock"
expect_only_settings_file

# A folder in which nothing can be made (immutable: even root may not add a
# file): a lock file that cannot be made is named, and with a lock file
# there already, the folder in which the temporary file cannot be made.
# name | a lock file there before | what the message names
while IFS='|' read -r name present named; do
    settings_for_run
    [ "$present" = yes ] && : >"$lock"
    if ! chattr +i "$Q" 2>/dev/null; then
        echo "   $name: skipped (chattr +i is not permitted here)"
        continue
    fi
    immutable=$Q
    run_tool "$name" "$tool"
    chattr -i "$Q"
    immutable=
    grep -qx "DBIniUpdater: $named ([^)]*)"$'\r' "$tmp/out/$name.err" ||
        fail "the message does not name what failed: $(cat "$tmp/out/$name.err")"
    expect_text "$user_ini" "$before"
    rm -f "$lock"
    expect_only_settings_file
done <<'CASES'
no-lock-file|no|Unable to lock .*\\Quorvel\\\.Quorvel\.ini\.lock
no-temporary-file|yes|Unable to write to .*\\Quorvel\\\?
CASES

# The settings file keeps its DACL through the replace, and the backup takes
# it too, not that of the backup it replaces (Wine gives a file the DACL of
# its Unix mode).
settings_for_run
chmod 600 "$user_ini"
printf 'old backup\r\n' >"$user_ini.bak"
chmod 644 "$user_ini.bak"
dacl() { run_probe dacl "$(winpath "$1")"; }
dacl_before=$(dacl "$user_ini")
if [ -z "$dacl_before" ] || [ "$dacl_before" = "$(dacl "$user_ini.bak")" ]; then
    fail "the DACLs cannot tell the files apart: $dacl_before"
fi
run_tool dacl "$tool" --backup
expect_stderr_empty dacl
expect_text "$user_ini" "$before$after"
expect_text "$user_ini.bak" "$before"
[ "$(dacl "$user_ini")" = "$dacl_before" ] ||
    fail "the settings file's DACL changed: $dacl_before -> $(dacl "$user_ini")"
[ "$(dacl "$user_ini.bak")" = "$dacl_before" ] ||
    fail "the backup's DACL is not the settings file's: $(dacl "$user_ini.bak")"
rm -f "$user_ini.bak"
expect_only_settings_file

# A settings file with a second name (a hard link): the warning, and the
# other name keeps the old content.
settings_for_run
ln "$user_ini" "$elsewhere/second-name.ini"
run_tool hard-link "$tool"
grep -qx 'DBIniUpdater: warning: .*\\Quorvel\\Quorvel\.ini had 1 other name (a hard link), which keeps the old content'$'\r' \
    "$tmp/out/hard-link.err" || fail "no warning: $(cat "$tmp/out/hard-link.err")"
expect_text "$user_ini" "$before$after"
expect_text "$elsewhere/second-name.ini" "$before"
rm -f "$elsewhere/second-name.ini"
