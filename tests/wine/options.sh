# shellcheck shell=bash disable=SC2154 # run.sh and lib.sh set the variables
# Sourced by run.sh: the options where Windows has its own: --version,
# --dry-run on ANSI and on what becomes UTF-16, --log, --verbose's account,
# and what a script relies on. The plain runs of options are case folders
# (tests/cases).
echo "== options"

# --version prints to standard output and touches nothing.
reset_docs
run_tool version "$tool" --version
expect_stderr_empty version
grep -q '^DBIniUpdater [0-9]' "$tmp/out/version.out" || fail "no version on standard output"
[ -e "$tmp/docs/Quorvel" ] && fail "--version created the settings folder"

# --dry-run: the diff of an ANSI CRLF settings file reaches a redirected
# standard output byte for byte (no line-end translation; the headers name
# the file without its drive letter), the file and its
# folder stay as they were (no lock file), and patch turns a copy of the file
# into what the real run writes.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before $'; caf\xe9' '[INFO]' 'DatabaseManager=0' '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
write_user_ini "$before"
run_tool dry-run "$tool" --dry-run
expect_stderr_empty dry-run
expect_text "$user_ini" "$before"
expect_only_settings_file
[ -e "$tmp/docs/Quorvel/.Quorvel.ini.lock" ] && fail "the dry run created the lock file"
head -n 2 "$tmp/out/dry-run.out" | grep -c '^--- a/users/.*/Quorvel/Quorvel\.ini$\|^+++ b/users/.*/Quorvel/Quorvel\.ini$' |
    grep -qx 2 || fail "diff headers: $(head -n 2 "$tmp/out/dry-run.out" | od -c | head -n 5)"
printf '%s' "$before" >"$tmp/patched.ini"
patch --quiet --batch "$tmp/patched.ini" -i "$tmp/out/dry-run.out" >/dev/null 2>&1 ||
    fail "patch did not apply the dry run's diff"
run_tool dry-run-real "$tool"
expect_file "$tmp/patched.ini" "$user_ini"

# A dry run that would turn the ANSI file into UTF-16LE (a folder name outside
# the code page): the diff of the text in UTF-8, after a line that says so.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1'
write_user_ini "$before"
mkdir -p "$tmp/work/$other"
run_tool dry-run-utf16 "$tool" --dry-run "$W\\work\\$other" 2
expect_stderr_empty dry-run-utf16
expect_text "$user_ini" "$before"
head -n 1 "$tmp/out/dry-run-utf16.out" |
    grep -q '^# C:\\users\\.*\\Quorvel\\Quorvel\.ini becomes UTF-16LE text: below is the diff' ||
    fail "no note on UTF-16: $(head -n 1 "$tmp/out/dry-run-utf16.out")"
grep -qF "+1,Stock,1=$W\\work\\$other\\data\\stock.mdb,Stock db,20,1"$'\r' "$tmp/out/dry-run-utf16.out" ||
    fail "the UTF-16 dry run does not show the new line: $(cat "$tmp/out/dry-run-utf16.out")"

# --log: the message with its UTC time, in CRLF lines, appended to. (A log
# that is a folder is the case folder log-is-a-folder.)
reset_docs
rm -f "$setup/newdbs.ini" "$tmp/work/run.log"
for run in 1 2; do
    run_tool "log-$run" "$tool" --log "$W\\work\\run.log"
    expect_stderr "log-$run" "Error! Could not locate file: $W\\setup\\newdbs.ini"
done
grep -qxE "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z Error! Could not locate file: .*\\\\setup\\\\newdbs\.ini"$'\r' \
    "$tmp/work/run.log" || fail "log: $(od -c "$tmp/work/run.log" | head -n 5)"
[ "$(grep -c 'Could not locate file' "$tmp/work/run.log")" = 2 ] || fail "the log was not appended to"

# --verbose names the account the run works as (no switch on Windows).
# elevated.sh reads this run's output again.
settings_for_run
run_tool account "$tool" --verbose
grep -q '^Account: [^\\]*\\[^\\]' "$tmp/out/account.err" ||
    fail "no account line: $(cat "$tmp/out/account.err")"
expect_only_settings_file

# What a script relies on: a dry run's exit code says whether the run would
# change the file, --report writes its JSON, a stray word is no source folder,
# and a read-only file fails the dry run as it fails the run. (A dry run
# without changes and --silent are the case folders dry-run-no-changes and
# silent-missing-installer.)
settings_for_run
run_tool_status dry-exit-3 3 "$tool" --dry-run --exit-code
run_tool_status report 0 "$tool" --report "$W\\work\\report.json" --exit-code
if ! grep -q '"format": "DBIniUpdater report"' "$tmp/work/report.json" ||
    ! grep -q '"written": true' "$tmp/work/report.json" ||
    ! grep -q '"result": "sent"' "$tmp/work/report.json"; then
    fail "report: $(head -c 600 "$tmp/work/report.json")"
fi
expect_text "$user_ini" "$before$after"
run_tool_status stray-word 1 "$tool" /HELP --exit-code
grep -q '^DBIniUpdater: The source directory .*HELP does not exist or is no folder' "$tmp/out/stray-word.err" ||
    fail "stray word: $(cat "$tmp/out/stray-word.err")"
settings_for_run
attrib_ro=$(winpath "$user_ini")
"$wine" cmd /c attrib +r "$attrib_ro" >/dev/null 2>&1
run_tool_status read-only-dry 1 "$tool" --dry-run --exit-code
grep -q 'Unable to write to .*Quorvel\\Quorvel\.ini (' "$tmp/out/read-only-dry.err" ||
    fail "read-only dry run: $(cat "$tmp/out/read-only-dry.err")"
"$wine" cmd /c attrib -r "$attrib_ro" >/dev/null 2>&1
expect_text "$user_ini" "$before"
