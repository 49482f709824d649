# Sourced. A Wine session of the run's own: a fresh prefix, HOME in the same
# temporary folder, an Xvfb display and a persistent wineserver. Everything
# started here is ended by process id in wine_session_stop.

wine_session_start() {
    local root=$1
    mkdir -p "$root/home"
    export HOME=$root/home
    export WINEPREFIX=$root/prefix
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No desktop integration into the real home folder, and no prompts to
    # install Mono or Gecko, which nothing here needs.
    export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
    export TARVENDO_WINE=${TARVENDO_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}

    # Xvfb picks a free display itself and tells which one on that descriptor.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$root/display" >"$root/xvfb.log" 2>&1 &
    WINE_SESSION_XVFB_PID=$!
    local i
    for i in $(seq 1 200); do
        [[ -s $root/display ]] && break
        sleep 0.05
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$root/display")"

    if ! "$TARVENDO_WINE" wineboot --init >"$root/wineboot.log" 2>&1; then
        echo "wine-session: wineboot --init failed:" >&2
        cat "$root/wineboot.log" >&2
        return 1
    fi
    # Wait for wineboot's own server to finish before keeping one of ours.
    wineserver -w
    # Wine makes the user's desktop a link to the host's home. An elevated
    # updater refuses a desktop with a link on its way, as it would on
    # Windows, so the prefix gets a plain folder there, as Windows has.
    local desktop
    for desktop in "$WINEPREFIX"/drive_c/users/*/Desktop; do
        if [[ -L $desktop ]]; then
            rm "$desktop"
            mkdir "$desktop"
        fi
    done
    wineserver -f -p >/dev/null 2>&1 &
    WINE_SESSION_SERVER_PID=$!
    # GDI+ finds no Verdana under Wine; DejaVu Sans stands in for it.
    wine_retry "the font replacement for Verdana" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Verdana \
        /t REG_SZ /d 'DejaVu Sans' /f || return 1
    # Start Wine's helper processes now, so that they do not hold the output
    # pipe of the first test.
    wine_retry "the first program of the session" cmd /c exit || return 1
    export WINE_SESSION_ROOT=$root
}

# Starts Wine's desktop and holds it until the session ends. Started on demand
# by a test's first window instead, the desktop process would inherit that
# test's output and keep it open after the test (its runner then waits for
# the end of its time limit), it would end whenever no program used the
# desktop and start again for the next window, and windows asked for while it
# is starting fail. The holder (testing/desktop_holder.cpp) writes nowhere a
# test reads and tells by a file that the desktop exists.
wine_session_hold_desktop() {
    local holder=$1
    local ready=$WINE_SESSION_ROOT/desktop-ready
    rm -f "$ready"
    "$TARVENDO_WINE" "$holder" "Z:${ready//\//\\}" </dev/null >"$WINE_SESSION_ROOT/desktop-holder.log" 2>&1 &
    WINE_SESSION_HOLDER_PID=$!
    # Generous: a loaded machine has been seen to take tens of seconds.
    local i
    for i in $(seq 1 3000); do
        [[ -e $ready ]] && return 0
        if ! kill -0 "$WINE_SESSION_HOLDER_PID" 2>/dev/null; then
            echo "wine-session: the desktop holder ended before the desktop was ready:" >&2
            cat "$WINE_SESSION_ROOT/desktop-holder.log" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "wine-session: the desktop was not ready within 300 s" >&2
    return 1
}

wine_session_stop() {
    if [[ -n ${WINE_SESSION_SERVER_PID:-} ]]; then
        wineserver -k >/dev/null 2>&1 || true
        kill "$WINE_SESSION_SERVER_PID" 2>/dev/null || true
        wait "$WINE_SESSION_SERVER_PID" 2>/dev/null || true
        WINE_SESSION_SERVER_PID=
    fi
    if [[ -n ${WINE_SESSION_HOLDER_PID:-} ]]; then
        kill "$WINE_SESSION_HOLDER_PID" 2>/dev/null || true
        wait "$WINE_SESSION_HOLDER_PID" 2>/dev/null || true
        WINE_SESSION_HOLDER_PID=
    fi
    if [[ -n ${WINE_SESSION_XVFB_PID:-} ]]; then
        kill "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        wait "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        WINE_SESSION_XVFB_PID=
    fi
}

# Removes the session's folder, and the prefix and the product's log with
# it, after a script that ended well (status 0, the argument); after one
# that failed the folder stays for a look, and the script says where.
wine_session_discard() {
    if [[ ${1:-1} -eq 0 ]]; then
        rm -rf "$WINE_SESSION_FOLDER"
    else
        echo "the Wine session (its prefix, with the product's log) is kept in $WINE_SESSION_FOLDER" >&2
    fi
}

# For a script that runs under Wine from start to end: a session in a new
# temporary folder, stopped when the script exits, however it ends, and
# removed unless the script failed.
wine_session_for_script() {
    WINE_SESSION_FOLDER=$(mktemp -d "/tmp/tarvendo-$1.XXXXXX")
    trap 'wine_session_status=$?; wine_session_stop; wine_session_discard "$wine_session_status"' EXIT
    wine_session_start "$WINE_SESSION_FOLDER"
}

# Now and then a Wine start ends at once, having done nothing and printed
# nothing; asked again, it works. These two ask up to three times and, when
# every try failed, say which step it was, so that no script ends without a
# word.
#
#     wine_retry WHAT COMMAND...    runs a Wine command for its effect alone
#     wine_output WHAT COMMAND...   prints what it printed (without carriage
#                                   returns); a command that prints nothing
#                                   counts as failed
wine_retry() {
    local what=$1 attempt
    shift
    for attempt in 1 2 3; do
        if "$TARVENDO_WINE" "$@" >/dev/null 2>&1; then
            return 0
        fi
        sleep 0.5
    done
    echo "wine-session: $what failed three times: $*" >&2
    return 1
}

wine_output() {
    local what=$1 attempt out
    shift
    for attempt in 1 2 3; do
        if out=$("$TARVENDO_WINE" "$@" 2>/dev/null | tr -d '\r') && [[ -n $out ]]; then
            printf '%s\n' "$out"
            return 0
        fi
        sleep 0.5
    done
    echo "wine-session: $what gave no answer in three tries: $*" >&2
    return 1
}

# Under `set -e` a failed step ends a script silently, inside a command
# substitution too; this names the step and its line on the way out.
name_failed_steps() {
    set -E
    # One line: LINENO counts the trap's own lines.
    trap 'name_failed_step_status=$?; echo "${BASH_SOURCE[0]:-$0}:$LINENO: failed with $name_failed_step_status: $BASH_COMMAND" >&2' ERR
}
