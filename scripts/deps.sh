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

# What building the tool needs (CLI11 and dtl are header-only libraries;
# libacl and libattr keep a rewritten file's ACL and extended attributes).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libdbus-1-dev libcli11-dev libdtl-dev
                libacl1-dev libattr1-dev)
# What the test suite adds: test and benchmark libraries, a D-Bus daemon of
# its own, the Windows cross compiler with Wine, xmllint for the Windows
# executable's manifest, patch and diff for the dry run's diffs, and for the
# packages the man page generator and what CPack's .deb needs
# (dpkg-shlibdeps, file).
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon dbus-bin
               g++-mingw-w64-x86-64 wine wine64 libxml2-utils patch diffutils scdoc dpkg-dev file
               acl attr util-linux)
# The fuzz targets: clang with its libFuzzer and sanitizer run-times.
FUZZ_PACKAGES=(clang libclang-rt-dev)
# What bench/compare.sh adds: the tool it compares with.
BENCH_PACKAGES=(crudini)
