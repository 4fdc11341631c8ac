#!/usr/bin/env bash
# Builds the packages from the builds that scripts/test.sh made, and checks
# them and the installation:
# - cmake --install --strip puts the tool (stripped) and its man page under
#   the prefix;
# - the .deb (CPack, from the POSIX build): lintian finds no error and no
#   warning in it, and no missing hardening or unneeded section among its
#   infos; its control data and changelog agree on the version; its files
#   unpacked with dpkg-deb -x; the unpacked tool prints its version and makes
#   a dry run on temporary files (--settings, --installer), whose diff patch
#   applies to give what a real run writes;
# - the Windows zip (CPack, from the MinGW build): exactly the executable and
#   README.txt, the setup author's guide (packaging/windows/README.txt) with
#   CRLF line ends after a line with the version.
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
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"

work=$(make_work_dir)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# ---- cmake --install ---------------------------------------------------------------
echo "== cmake --install --strip from $build"
cmake --install "$build" --strip --prefix "$work/prefix" >/dev/null
for file in bin/DBIniUpdater share/man/man1/DBIniUpdater.1.gz share/doc/dbiniupdater/copyright \
    share/doc/dbiniupdater/changelog.Debian.gz; do
    [ -f "$work/prefix/$file" ] || fail "cmake --install put no $file under the prefix"
done
# Stripped: no symbol table, no debugging sections, no .comment.
sections=$(readelf -S -W "$work/prefix/bin/DBIniUpdater")
if grep -qE '\.(symtab|debug_[a-z]+|comment)\>' <<<"$sections"; then
    fail "cmake --install --strip left symbols, debugging information or .comment in the tool"
fi

# ---- the .deb ------------------------------------------------------------------
echo "== .deb from $build"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB -B "$build/packages" >"$work/cpack.log" 2>&1) ||
    fail "cpack -G DEB: $(cat "$work/cpack.log")"
debs=("$build"/packages/dbiniupdater_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single .deb in $build/packages"
deb=${debs[0]}
# lintian: no error and no warning; among the infos, none that says the tool
# lacks a hardening flag or keeps a section that a stripped binary drops.
# (As root lintian says it should not run as root: that line is dropped.)
lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || lintian_failed=1
tags=$(grep -v '^running with root privileges' "$work/lintian.log" || true)
sed 's/^/   lintian: /' <<<"${tags:-no error, warning or info}"
[ -z "${lintian_failed:-}" ] || fail "lintian found errors or warnings in $(basename "$deb")"
if grep -qE 'hardening-no-|binary-has-unneeded-section|unstripped-binary' "$work/lintian.log"; then
    fail "the packaged tool is not hardened or not stripped (lintian above)"
fi

control=$(dpkg-deb -f "$deb" Package Version Depends Description)
grep -qx 'Package: dbiniupdater' <<<"$control" || fail "package name: $control"
grep -q '^Depends: .*libdbus-1-3' <<<"$control" || fail "no dependency on libdbus-1-3: $control"
[ "$(grep -c '^ ' <<<"$control")" -ge 2 ] || fail "no extended description: $control"

dpkg-deb -x "$deb" "$work/deb"
tool=$work/deb/usr/bin/DBIniUpdater
[ -x "$tool" ] || fail "no usr/bin/DBIniUpdater in the .deb"
gzip -dc "$work/deb/usr/share/man/man1/DBIniUpdater.1.gz" | grep -q '^\.SH OPTIONS' ||
    fail "no man page in the .deb"
# The changelog's top entry is this package's version.
docs=$work/deb/usr/share/doc/dbiniupdater
gzip -dc "$docs/changelog.Debian.gz" >"$work/changelog"
changelog_version=$(dpkg-parsechangelog -l "$work/changelog" -S Version)
package_version=$(sed -n 's/^Version: //p' <<<"$control")
[ "$changelog_version" = "$package_version" ] ||
    fail "packaging/deb/changelog's top entry is $changelog_version, the package is $package_version"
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
tail -n +3 "$readme" | tr -d '\r' | cmp -s - "$root/packaging/windows/README.txt" ||
    fail "README.txt is not the version line, an empty line and packaging/windows/README.txt"
# The setup author's guide: what to copy, the command line, the exit codes,
# --silent, and what the executable's resources hold.
for heading in '1. What to copy where' '2. The command line' '3. Exit codes' \
    '4. Messages, and --silent' '7. The executable'; do
    grep -qx "$heading"$'\r' "$readme" || fail "README.txt has no section '$heading'"
done
echo "   $(basename "$zip"): $(stat -c %s "$zip") bytes"
echo "Packages checked."
