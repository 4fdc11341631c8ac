# shellcheck shell=bash disable=SC2154 # run.sh and lib.sh set the variables
# Sourced by run.sh: the settings file as only Windows has it: ANSI and
# UTF-16 text, folder names outside the ANSI code page, a symbolic link, and
# what the profile functions of the desktop application read (the first of
# two headers, a hidden file).
echo "== files"

# ANSI (1252) files in the old layout: the installer's folder \xc4RZTE matches
# the user's \xe4rzte through CharLowerBuffW and keeps the user's spelling,
# and the file stays ANSI.
reset_docs
lines installer '[DATABASES]' $'0,\xc4RZTE,0=,0' '1,Stock,1=data\stock.mdb,Stock db,20,1'
printf '%s' "$installer" >"$setup/newdbs.ini"
lines before $'; Quorvel settings caf\xe9' '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1'
write_user_ini "$before"
run_tool ansi "$tool"
expect_stderr_empty ansi
lines after $'; Quorvel settings caf\xe9' '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1' \
    "1,Stock,2=$W\\setup\\data\\stock.mdb,Stock db,20,1"
expect_text "$user_ini" "$after"
expect_only_settings_file

# A folder name outside the ANSI code page as the source directory: the
# argument arrives whole and the stored paths keep every character, so the
# file becomes UTF-16LE with a mark.
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
mkdir -p "$tmp/work/$other"
reset_docs
run_tool unicode-source "$tool" "$W\\work\\$other" 2
expect_stderr_empty unicode-source
lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\work\\$other\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\work\\$other\\extra.mdb,,30,1"
expect_utf16 "$user_ini" "$after"
expect_only_settings_file

# The same kind of folder as the program directory: the executable's path
# comes from GetModuleFileNameW and newdbs.ini is found beside it. No
# settings file yet: the old layout creates DATABASES.
mkdir -p "$tmp/$other"
cp "$exe" "$tmp/$other/DBIniUpdater.exe"
printf '%s' "$installer_dbs" >"$tmp/$other/newdbs.ini"
reset_docs
run_tool unicode-program "$tmp/$other/DBIniUpdater.exe"
expect_stderr_empty unicode-program
lines after '[DATABASES]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\$other\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\$other\\extra.mdb,,30,1"
expect_utf16 "$user_ini" "$after"
expect_only_settings_file

# A settings file that is a symbolic link: the link stays, its target gets
# the new content.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
mkdir -p "$tmp/docs/Quorvel" "$tmp/real"
lines before '[INFO]' 'DatabaseManager=0'
printf '%s' "$before" >"$tmp/real/target.ini"
ln -s ../../real/target.ini "$user_ini"
run_tool symlink "$tool"
expect_stderr_empty symlink
if [ -L "$user_ini" ] && [ "$(readlink "$user_ini")" = ../../real/target.ini ]; then
    lines after '' '[DATABASES]' '0,Sales,0=,0' \
        "1,Stock,1=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
        "0,Extra,2=$W\\setup\\extra.mdb,,30,1"
    expect_text "$tmp/real/target.ini" "$before$after"
else
    fail "the settings file is no longer the symbolic link"
fi
expect_only_settings_file
left=$(find "$tmp/real" -mindepth 1 ! -name target.ini | head -n 3)
[ -z "$left" ] || fail "left beside the link's target: $left"

# A section with two headers: the profile functions read only the first, so
# the tool's new keys must go there for the desktop application to see them.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1' '[DATABASES_ADDITIONS]' '0,Old,0=,0' \
    '[Other]' 'x=1' '[DATABASES_ADDITIONS]' '1,Older,0=,0'
write_user_ini "$before"
run_tool repeated-headers "$tool"
expect_stderr_empty repeated-headers
run_probe get "$W\\docs\\Quorvel\\Quorvel.ini" DATABASES_ADDITIONS '1,Stock,1' >"$tmp/out/probe.out"
expect_text "$tmp/out/probe.out" "$W\\setup\\data\\stock.mdb,Stock db,20,1"

# A hidden settings file stays hidden when the tool replaces it.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1'
write_user_ini "$before"
run_probe hide "$W\\docs\\Quorvel\\Quorvel.ini" >/dev/null || fail "cannot hide the settings file"
run_tool hidden "$tool"
expect_stderr_empty hidden
grep -q DATABASES_ADDITIONS "$user_ini" || fail "the hidden settings file was not updated"
run_probe hidden "$W\\docs\\Quorvel\\Quorvel.ini" >"$tmp/out/probe.out"
expect_text "$tmp/out/probe.out" hidden
