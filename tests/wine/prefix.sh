# shellcheck shell=bash disable=SC2154 # the caller sets $tmp
# Sourced by lib.sh (run.sh), measure.sh and scripts/check-windows-exe.sh: a
# private Wine prefix in the folder $tmp (the caller makes it), with HOME and
# the XDG folders inside it, WINEDEBUG=-all,
# no display (MessageBoxW returns at once), the ANSI code page 1252 (C.UTF-8
# gives en-US), and the profile's Documents folder linked to $tmp/docs.
#
#   wine_prefix_start   starts one persistent wineserver and boots the prefix;
#                       sets $wine (the loader) and $wineserver_pid
#   wine_prefix_stop    ends the prefix's processes and its server, removes
#                       the server's own folder
#
# Wine's output goes to files in $tmp/out: a pipe can stay open for seconds in
# Wine's helper processes.

wineserver_pid=

# The processes of this prefix (Wine's helpers, a hung tool), by id.
wine_prefix_pids() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        [ "$pid" = "$wineserver_pid" ] && continue
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
        *wine*) ;;
        *) continue ;;
        esac
        if tr '\0' '\n' <"$env" 2>/dev/null | grep -qxF "WINEPREFIX=$tmp/prefix"; then
            echo "$pid"
        fi
    done
}

wine_prefix_start() {
    mkdir -p "$tmp/home" "$tmp/prefix" "$tmp/docs" "$tmp/out"
    export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
    export XDG_CACHE_HOME=$tmp/home/.cache
    export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEARCH=win64
    # No Mono or Gecko installer, no menu entries.
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    export LC_ALL=C.UTF-8
    unset DISPLAY WAYLAND_DISPLAY LANG LANGUAGE

    wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
    if [ -x /usr/lib/wine/wine64 ]; then
        wine=/usr/lib/wine/wine64
    fi

    echo "== Wine prefix in $tmp/prefix"
    wineserver -f -p >"$tmp/out/wineserver.out" 2>"$tmp/out/wineserver.err" &
    wineserver_pid=$!
    # Wait until the server listens, or wineboot would start a second one. Its
    # socket is <root>/server-<device>-<inode of the prefix>/socket; the root
    # is /tmp/.wine-<uid>, or with Debian's Wine the directory that it names
    # in $WINEPREFIX/wineserver.
    local server_name server_root
    server_name=$(printf 'server-%x-%x' "0x$(stat -c %D "$tmp/prefix")" "$(stat -c %i "$tmp/prefix")")
    for _ in $(seq 100); do
        if [ -f "$tmp/prefix/wineserver" ]; then
            server_root=/tmp/$(cat "$tmp/prefix/wineserver")
        else
            server_root=/tmp/.wine-$(id -u)
        fi
        [ -S "$server_root/$server_name/socket" ] && break
        kill -0 "$wineserver_pid" 2>/dev/null || break
        sleep 0.1
    done
    "$wine" wineboot -i >"$tmp/out/wineboot.out" 2>"$tmp/out/wineboot.err" || {
        echo "FAIL: wineboot -i" >&2
        cat "$tmp/out/wineboot.err" >&2
        return 1
    }
    # Wine links the profile's Documents to $HOME; point it at the test's folder.
    local profile
    profile=$(find "$tmp/prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
    [ -n "$profile" ] || { echo "FAIL: no user profile in the prefix" >&2; return 1; }
    rm -rf "$profile/Documents"
    ln -s "$tmp/docs" "$profile/Documents"
}

wine_prefix_stop() {
    [ -n "$wineserver_pid" ] || return 0
    # Ends the prefix's processes and its server.
    wineserver -k >/dev/null 2>&1
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        kill -0 "$wineserver_pid" 2>/dev/null || break
        sleep 0.2
    done
    kill "$wineserver_pid" 2>/dev/null
    wait "$wineserver_pid" 2>/dev/null
    local left
    left=$(wine_prefix_pids)
    if [ -n "$left" ]; then
        # shellcheck disable=SC2086
        kill -9 $left 2>/dev/null
    fi
    # The server's own directory (Debian's Wine: /tmp/wine-XXXXXX).
    if [ -f "$tmp/prefix/wineserver" ]; then
        local dir
        dir=$(cat "$tmp/prefix/wineserver")
        case $dir in wine-??????) rm -rf "/tmp/$dir" ;; esac
    fi
    wineserver_pid=
}
