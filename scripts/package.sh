#!/usr/bin/env bash
# Builds the packages from the builds that scripts/test.sh made, and checks
# them and the installation:
# - cmake --install puts the tool and its man page under the prefix;
# - the .deb (CPack, from the POSIX build): its control data, then its files
#   unpacked with dpkg-deb -x; the unpacked tool prints its version and makes
#   a dry run on temporary files (--settings, --installer), whose diff patch
#   applies to give what a real run writes;
# - the Windows zip (CPack, from the MinGW build): exactly the executable and
#   README.txt, the README with CRLF line ends after a line with the version.
#
#   bash scripts/package.sh [BUILD_DIR [WINDOWS_BUILD_DIR]]
#
# Defaults: build-ci and build-win in the repository. The packages go to
# packages/ in each build folder. Exits non-zero when a check fails.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build-ci}
winbuild=${2:-$root/build-win}
build=$(cd "$build" && pwd)
winbuild=$(cd "$winbuild" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---- cmake --install ---------------------------------------------------------------
echo "== cmake --install from $build"
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for file in bin/DBIniUpdater share/man/man1/DBIniUpdater.1; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install put no $file under the prefix"
done

# ---- the .deb ------------------------------------------------------------------
echo "== .deb from $build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G DEB: $(cat "$work/cpack.log")"
debs=("$build"/packages/dbiniupdater_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $build/packages"
deb=${debs[0]}
control=$(dpkg-deb -f "$deb" Package Depends)
grep -qx 'Package: dbiniupdater' <<<"$control" || fail "package name: $control"
grep -q '^Depends: .*libdbus-1-3' <<<"$control" || fail "no dependency on libdbus-1-3: $control"

dpkg-deb -x "$deb" "$work/deb"
tool=$work/deb/usr/bin/DBIniUpdater
[ -x "$tool" ] || fail "no usr/bin/DBIniUpdater in the .deb"
grep -q '^\.SH OPTIONS' "$work/deb/usr/share/man/man1/DBIniUpdater.1" ||
    fail "no man page in the .deb"
version=$("$tool" --version)
[[ $version =~ ^DBIniUpdater\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"

# A dry run on temporary files, from their folder, with relative names.
mkdir -p "$work/run/kit" "$work/run/home"
printf '[INFO]\nDatabaseManager=0\n\n[DATABASES]\n0,Mine,0=/srv/mine.qdb,,3,1\n' >"$work/run/settings.ini"
cp "$work/run/settings.ini" "$work/run/before.ini"
printf '[DATABASES]\n0,Kit,0=,0\n1,Alpha,1=data/alpha.qdb,First,5,1\n' >"$work/run/kit/newdbs.ini"
run_tool() {
    (cd "$work/run" && env -i PATH=/usr/bin:/bin HOME="$work/run/home" "$tool" "$@")
}
run_tool --dry-run --settings settings.ini --installer kit/newdbs.ini >"$work/dry.diff" ||
    fail "the dry run failed"
cmp -s "$work/run/settings.ini" "$work/run/before.ini" || fail "the dry run changed the settings file"
grep -qx "+1,Alpha,2=$work/run/kit/data/alpha.qdb,First,5,1" "$work/dry.diff" ||
    fail "unexpected dry run: $(cat "$work/dry.diff")"
patch --quiet --batch "$work/run/before.ini" -i "$work/dry.diff" || fail "patch did not apply the dry run"
run_tool --settings=settings.ini --installer=kit/newdbs.ini || fail "the run failed"
cmp -s "$work/run/settings.ini" "$work/run/before.ini" ||
    fail "the dry run's diff does not give what the run wrote"
echo "   $(basename "$deb"): $(stat -c %s "$deb") bytes; $(grep '^Depends' <<<"$control")"

# ---- the Windows zip ----------------------------------------------------------------
echo "== Windows zip from $winbuild"
rm -rf "$winbuild/packages"
(cd "$winbuild" && cpack -G ZIP -B "$winbuild/packages" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G ZIP: $(cat "$work/cpack.log")"
zips=("$winbuild"/packages/DBIniUpdater-*-win64.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || fail "no single zip in $winbuild/packages"
zip=${zips[0]}
top=$(basename "$zip" .zip)
listing=$(cmake -E tar tf "$zip" | sort)
expected=$(printf '%s\n' "$top/DBIniUpdater.exe" "$top/README.txt")
[ "$listing" = "$expected" ] || fail "the zip holds: $listing"
mkdir -p "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
[ "$(head -c 2 "$work/zip/$top/DBIniUpdater.exe")" = MZ ] || fail "DBIniUpdater.exe is no Windows executable"
readme=$work/zip/$top/README.txt
[ -s "$readme" ] || fail "README.txt is empty"
if grep -q $'[^\r]$\|^$' "$readme"; then
    fail "README.txt has a line without CRLF"
fi
# The version line names the version the zip's name has and --version prints.
[ "$top" = "DBIniUpdater-${version#DBIniUpdater }-win64" ] || fail "the zip $top is not of $version"
[ "$(head -n 1 "$readme")" = "$version for 64-bit Windows: DBIniUpdater.exe and this README"$'\r' ] ||
    fail "README.txt does not begin with the version: $(head -n 1 "$readme")"
tail -n +3 "$readme" | tr -d '\r' | cmp -s - "$root/README.md" ||
    fail "README.txt is not the version line, an empty line and README.md"
grep -q '^### What the Windows executable holds'$'\r''$' "$readme" ||
    fail "README.txt does not say what the executable's resources hold"
echo "   $(basename "$zip"): $(stat -c %s "$zip") bytes"
echo "Packages checked."
