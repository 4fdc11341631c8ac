# shellcheck shell=bash disable=SC2154 # run.sh and lib.sh set the variables
# Sourced by run.sh: the command line exactly as a setup program writes it,
# one string, through the launcher (Wine's own `wine prog args` quotes the
# arguments again).
echo "== the command line"

# The program and newdbs.ini sit in a folder with a blank, and the source
# folder is given the way a setup script gives its own folder, "%~dp0":
# quoted, with a trailing backslash before the closing quote. A quote only
# toggles quoting, so that backslash is part of the folder and the layout
# argument after it counts.
mkdir -p "$tmp/Setup Files"
cp "$exe" "$tmp/Setup Files/DBIniUpdater.exe"
printf '%s' "$installer_dbs" >"$tmp/Setup Files/newdbs.ini"
S="$W\\Setup Files"
program="\"$S\\DBIniUpdater.exe\""
# name | arguments after the program | DatabaseManager in the settings file |
# the section written | the folder the relative paths are joined to
while IFS='|' read -r name arguments manager section source; do
    reset_docs
    lines before '[INFO]' "DatabaseManager=$manager" '[Other]' 'key=value'
    write_user_ini "$before"
    run_line "$name" "$program $arguments"
    expect_stderr_empty "$name"
    lines after '' "[$section]" '0,Sales,0=,0' \
        "1,Stock,1=$source\\data\\stock.mdb,Stock db,20,1" \
        "0,Extra,2=$source\\extra.mdb,,30,1"
    expect_text "$user_ini" "$before$after"
    expect_only_settings_file
done <<CASES
line-dp0|"$S\\"|0|DATABASES|$S
line-dp0-layout|"$S\\" 2|0|DATABASES_ADDITIONS|$S
line-dp0-old-layout|"$S\\" 1|1|DATABASES|$S
line-unquoted-backslash|$W\\setup\\|1|DATABASES_ADDITIONS|$W\\setup
line-quoted|"$S"|1|DATABASES_ADDITIONS|$S
line-mid-quotes|$W\\Setup" "Files\\ 2|0|DATABASES_ADDITIONS|$S
line-mid-quote-after-backslash|$W\\"Setup Files"\\ 1|1|DATABASES|$S
CASES

# An empty quoted source folder: nothing is written, and the diagnostic line.
reset_docs
lines before '[INFO]' 'DatabaseManager=0' '[Other]' 'key=value'
write_user_ini "$before"
run_line line-empty-source "$program \"\" 2"
expect_stderr line-empty-source "DBIniUpdater: The source directory is empty"
expect_text "$user_ini" "$before"
expect_only_settings_file
