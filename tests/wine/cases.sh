# shellcheck shell=bash disable=SC2034,SC2154 # run.sh and lib.sh set the variables; namerefs
# Sourced by run.sh: every folder of tests/cases (tests/cases/README.md), as
# the C++ test CaseFolders runs them on POSIX: the tool in $setup with the
# case's newdbs.ini, run twice from $tmp/work. Here {SETUP} and {WORK} are
# those folders' Windows paths, {SETTINGS} the settings file as the tool
# names it, and what the tool prints, like a settings file it creates, has
# CRLF line ends.
echo "== case folders"
profile=$(find "$tmp/prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
settings_path="C:\\users\\$(basename "$profile")\\Documents\\Quorvel\\Quorvel.ini"

# fill_in VAR TEXT: VAR = TEXT with its places filled in ({SETUP/a/b} is the
# setup folder's path, then \a\b).
fill_in() {
    local -n into=$1
    local text=$2 out='' head inside place
    while [[ $text == *'{'*'}'* ]]; do
        head=${text%%\{*}
        text=${text#*\{}
        inside=${text%%\}*}
        text=${text#*\}}
        case ${inside%%/*} in
        SETUP) place=$W\\setup ;;
        WORK) place=$W\\work ;;
        SETTINGS) place=$settings_path ;;
        *) out+="$head{$inside}" && continue ;;
        esac
        if [[ $inside == */* ]]; then
            place+=\\${inside#*/}
            place=${place//\//\\}
        fi
        out+=$head$place
    done
    into=$out$text
}

# case_text VAR FILE: VAR = the file's bytes, places filled in; nothing when
# there is no such file.
case_text() {
    local -n text_into=$1
    local raw=
    [ -f "$2" ] && IFS= read -r -d '' raw <"$2"
    fill_in text_into "$raw"
}

crlf() { # VAR: its LF line ends become CRLF
    local -n text=$1
    text=${text//$'\n'/$'\r\n'}
}

for dir in "$root"/tests/cases/*/; do
    dir=${dir%/}
    name=case-$(basename "$dir")
    reset_docs
    rm -f "$setup/newdbs.ini"
    [ -f "$dir/newdbs.ini" ] && cp "$dir/newdbs.ini" "$setup/newdbs.ini"
    if [ -d "$dir/before.ini" ]; then
        mkdir -p "$user_ini"
    elif [ -f "$dir/before.ini" ]; then
        case_text before "$dir/before.ini"
        write_user_ini "$before"
    fi
    args=()
    if [ -f "$dir/args" ]; then
        mapfile -t args <"$dir/args"
        for i in "${!args[@]}"; do
            fill_in "args[$i]" "${args[$i]%$'\r'}"
        done
    fi
    want=0
    [ -f "$dir/exit" ] && want=$(tr -d '[:space:]' <"$dir/exit")
    case_text out "$dir/stdout"
    crlf out
    case_text err "$dir/stderr"
    crlf err
    case_text after "$dir/after.ini"
    [ -e "$dir/before.ini" ] || crlf after # a new file
    for run in 1 2; do # the second run changes nothing
        run_tool_status "$name-$run" "$want" "$tool" "${args[@]}"
        expect_text "$tmp/out/$name-$run.out" "$out"
        expect_text "$tmp/out/$name-$run.err" "$err"
        if [ -f "$dir/no-folder" ]; then
            [ -e "$tmp/docs/Quorvel" ] && fail "the settings folder was created"
            continue
        fi
        [ -d "$tmp/docs/Quorvel" ] || fail "no settings folder"
        expect_only_settings_file
        if [ -d "$dir/after.ini" ]; then
            [ -d "$user_ini" ] || fail "the settings file is no longer a folder"
        elif [ -f "$dir/after.ini" ]; then
            expect_text "$user_ini" "$after"
        else
            [ -e "$user_ini" ] && fail "the settings file was created"
        fi
    done
done
