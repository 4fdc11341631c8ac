# shellcheck shell=bash disable=SC2154 # run.sh and lib.sh set the variables
# Sourced by run.sh: paths of MAX_PATH characters or more, which the tool
# opens in their \\?\ form, and the warning for each that the desktop
# application cannot open.
echo "== long paths"

# Folders whose Windows paths have over 300 characters: a source folder, a
# Documents folder, and a setup folder with the tool and its newdbs.ini. The
# Documents folder comes from a stand-in for shell32.dll beside the tool
# (tests/wine/documents.c): Wine's own shell32 gives a known folder of
# MAX_PATH characters or more as the default one. The run writes its files
# there as anywhere else, and says on standard error, once for each path,
# which paths the desktop application's profile functions cannot open
# (MAX_PATH characters or more); where they can open the settings file, they
# read what the run wrote.
stand_in=$tmp/shell32.dll
x86_64-w64-mingw32-gcc -shared -std=c11 -O2 -Wall -Wextra -Werror -o "$stand_in" \
    "$root/tests/wine/documents.c" -lole32 || { echo "FAIL: cannot build the shell32 stand-in" >&2; exit 1; }
segment() { printf "$1%.0s" $(seq 60); }
long=$tmp/long/$(segment a)/$(segment b)/$(segment c)/$(segment d)/$(segment e)
L=$(winpath "$long")
mkdir -p "$long/source" "$long/docs"
for dir in "$tmp/short-setup" "$long/setup"; do
    mkdir -p "$dir"
    cp "$exe" "$dir/DBIniUpdater.exe"
    cp "$stand_in" "$dir/shell32.dll"
    printf '%s' "$installer_dbs" >"$dir/newdbs.ini"
done
add_warning() { # VAR PATH: appends to VAR the line that warns of PATH
    local -n into=$1
    into+="DBIniUpdater: warning: $2 is longer than 259 characters: the desktop application cannot open it"$'\r\n'
}

# long_case NAME SETUP_DIR DOCUMENTS_DIR SOURCE WARNED EXISTING [OPTION...]: a run
# of SETUP_DIR's tool with the Unix folder DOCUMENTS_DIR as the Documents
# folder and the Windows folder SOURCE as the source folder, in the current
# layout. WARNED: "settings", "databases" or both, the paths warned of.
# EXISTING: 1 when the settings file is there before (else its folder is not).
long_case() {
    local name=$1 setup_dir=$2 docs_dir=$3 source=$4 warned=$5 existing=$6
    shift 6
    local folder=$docs_dir/Quorvel
    local settings
    settings=$(winpath "$folder/Quorvel.ini")
    local stock="$source\\data\\stock.mdb" extra="$source\\extra.mdb"
    local before='' expected_err=''
    rm -rf "$folder"
    if [ "$existing" = 1 ]; then
        lines before '[INFO]' 'DatabaseManager=1' '[Other]' 'key=value'
        mkdir -p "$folder"
        printf '%s' "$before" >"$folder/Quorvel.ini"
        before+=$'\r\n'
    fi
    case $warned in *settings*) add_warning expected_err "$settings" ;; esac
    case $warned in *databases*) add_warning expected_err "$stock" && add_warning expected_err "$extra" ;; esac
    local overrides=$WINEDLLOVERRIDES
    export DBINI_TEST_DOCUMENTS WINEDLLOVERRIDES="$overrides;shell32=n,b"
    DBINI_TEST_DOCUMENTS=$(winpath "$docs_dir")
    run_tool "$name" "$setup_dir/DBIniUpdater.exe" "$source" 2 "$@"
    WINEDLLOVERRIDES=$overrides
    unset DBINI_TEST_DOCUMENTS
    expect_text "$tmp/out/$name.err" "$expected_err"
    lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' "1,Stock,1=$stock,Stock db,20,1" \
        "0,Extra,2=$extra,,30,1"
    expect_text "$folder/Quorvel.ini" "$before$after"
    local left
    left=$(find "$folder" -mindepth 1 ! -name Quorvel.ini ! -name Quorvel.ini.bak)
    [ -z "$left" ] || fail "left in the settings folder: $left"
    if [ "${#settings}" -lt 260 ]; then
        run_probe get "$settings" DATABASES_ADDITIONS '1,Stock,1' >"$tmp/out/$name.probe"
        expect_text "$tmp/out/$name.probe" "$stock,Stock db,20,1"
    fi
}
long_case long-source "$tmp/short-setup" "$tmp/docs" "$L\\source" databases 1
long_case long-documents "$tmp/short-setup" "$long/docs" "$W\\short-setup" settings 0
long_case long-everything "$long/setup" "$long/docs" "$L\\setup" settings,databases 1 --backup
lines before '[INFO]' 'DatabaseManager=1' '[Other]' 'key=value'
expect_text "$long/docs/Quorvel/Quorvel.ini.bak" "$before"
