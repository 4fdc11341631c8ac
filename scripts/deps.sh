# Sourced by the other scripts: installs the Debian packages a step needs,
# and only those that are missing.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        sudo=(sudo)
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
}

# What building the tool needs (CLI11, dtl and nlohmann/json are header-only
# libraries; libacl and libattr keep a rewritten file's ACL and extended
# attributes).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libdbus-1-dev libcli11-dev libdtl-dev
                nlohmann-json3-dev libacl1-dev libattr1-dev)
# What the tests of a POSIX build add (scripts/test.sh unit, quick, asan): the
# test library, the benchmark library (the unit stage builds the benchmarks
# so that they keep building), a D-Bus daemon of the tests' own, patch and
# diff for the dry run's diffs, getfacl and setfacl.
UNIT_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon dbus-bin patch diffutils
               acl attr util-linux)
# The Windows executable's cross build: CMake, Ninja, the header-only
# libraries and the MinGW-w64 compiler.
CROSS_PACKAGES=(cmake ninja-build libcli11-dev libdtl-dev nlohmann-json3-dev
                g++-mingw-w64-x86-64)
# Its tests under Wine (scripts/test.sh wine): Wine, xmllint for the
# manifest, patch for the dry run's diff (MinGW-w64 builds the tests' helpers).
WINE_PACKAGES=("${CROSS_PACKAGES[@]}" wine wine64 libxml2-utils patch diffutils)
# The packages (scripts/test.sh packages): the man page generator and what
# CPack's .deb needs (dpkg-shlibdeps, file); lintian, which checks the .deb
# (dpkg-parsechangelog of dpkg-dev reads its changelog); patch for the dry run
# of the unpacked tool.
PACKAGE_PACKAGES=(scdoc dpkg-dev file lintian patch)
# Everything the test stages add to BUILD_PACKAGES but the fuzz targets'.
TEST_PACKAGES=("${UNIT_PACKAGES[@]}" "${WINE_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}")
# The fuzz targets (scripts/test.sh fuzz): clang with its libFuzzer and
# sanitizer run-times.
FUZZ_PACKAGES=(clang libclang-rt-dev)
# What bench/compare.sh adds: the tool it compares with.
BENCH_PACKAGES=(crudini)

# A new temporary folder for files the tool is run on. A root run of the tool
# touches nothing below a folder that other accounts may write (/tmp): as
# root the folder goes under /run (or /var/lib), where only root writes.
make_work_dir() {
    if [ "$(id -u)" -eq 0 ]; then
        local base
        for base in /run /var/lib; do
            if [ -d "$base" ] && [ ! -L "$base" ] && [ "$(stat -c %u "$base")" = 0 ] &&
                [ -z "$(find "$base" -maxdepth 0 -perm /022)" ]; then
                mktemp -d -p "$base" dbiniupdater.XXXXXX
                return
            fi
        done
    fi
    mktemp -d
}
