#!/usr/bin/env bash
# Builds the tool and runs it the way a setup program does, on the bundled
# example: a private home with a Documents folder, a setup folder holding the
# tool and examples/newdbs.ini. Prints the user's settings file before and after.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}"

build="$root/build-demo"
cmake -S "$root" -B "$build" -G Ninja -DDBINI_BUILD_TESTS=OFF -DDBINI_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" >/dev/null

work=$(make_work_dir)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/Documents/Quorvel" "$work/setup"
cp "$build/DBIniUpdater" "$root/examples/newdbs.ini" "$work/setup/"
cp "$root/examples/Quorvel.ini" "$work/home/Documents/Quorvel/Quorvel.ini"
settings="$work/home/Documents/Quorvel/Quorvel.ini"

echo "== $settings before the run"
cat "$settings"
echo
echo "== running $work/setup/DBIniUpdater"
# No session bus in the demo: the broadcast is skipped quietly.
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$work/home" \
    XDG_CONFIG_HOME="$work/home/.config" "$work/setup/DBIniUpdater"
echo "exit code $?"
echo
echo "== $settings after the run"
cat "$settings"
echo
echo "== what changed"
diff -u --label before --label after "$root/examples/Quorvel.ini" "$settings" || true
