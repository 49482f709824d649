# Sourced, inside a Wine session (scripts/wine-session.sh). Serves an
# installation from a local update server of the project's own, on the local
# development endpoint that the build names, and prepares the prefix so that
# the updater takes it: stored consent and the "local" marker in the
# installation folder. The installation is the updater of the build and the
# test stand-in (testing/stand_in.cpp) under the names of the launcher, the
# driver installer and the core; the variables TARVENDO_STAND_IN_<stem> steer
# the stand-ins, and each one records what it saw into the session folder.

# The endpoint is a build setting, so every run on this machine shares its
# port: the runs take turns through a lock of the host.
local_installation_start() {
    local build=$1
    local top
    top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    local url
    url=$(sed -n 's/^TARVENDO_LOCAL_ENDPOINT_URL:STRING=//p' "$build/CMakeCache.txt")
    LOCAL_INSTALLATION_PORT=${url##*:}
    exec {LOCAL_INSTALLATION_LOCK}>"/tmp/tarvendo-local-endpoint-$LOCAL_INSTALLATION_PORT.lock"
    flock -w 900 "$LOCAL_INSTALLATION_LOCK"

    LOCAL_INSTALLATION_SERVED=$WINE_SESSION_ROOT/served
    LOCAL_INSTALLATION_RECORDS=$WINE_SESSION_ROOT/records
    mkdir -p "$LOCAL_INSTALLATION_SERVED" "$LOCAL_INSTALLATION_RECORDS"
    cp "$build/bin/tarvendo-updater.exe" "$LOCAL_INSTALLATION_SERVED/"
    local name
    for name in tarvendo-launcher tarvendo-driver-installer tarvendo-anti-cheat; do
        cp "$build/bin/tarvendo_stand_in.exe" "$LOCAL_INSTALLATION_SERVED/$name.exe"
    done
    : >"$WINE_SESSION_ROOT/requests.jsonl"
    # The server's folder carries its signals (testing/host_server.py): its
    # port in "ready" once it listens, "failed" when it cannot start, and it
    # ends on "stop" or when the session folder goes.
    LOCAL_INSTALLATION_SERVER=$WINE_SESSION_ROOT/server
    mkdir -p "$LOCAL_INSTALLATION_SERVER"
    python3 "$top/testing/installation_server.py" "$LOCAL_INSTALLATION_SERVED" "$WINE_SESSION_ROOT/requests.jsonl" \
        --root "$LOCAL_INSTALLATION_SERVER" --port "$LOCAL_INSTALLATION_PORT" --lifetime 0 \
        >"$WINE_SESSION_ROOT/server.log" 2>&1 &
    LOCAL_INSTALLATION_SERVER_PID=$!
    if ! wait_for_server "$LOCAL_INSTALLATION_SERVER" "$LOCAL_INSTALLATION_SERVER_PID" 60; then
        echo "the local update server did not start:" >&2
        cat "$LOCAL_INSTALLATION_SERVER/failed" "$WINE_SESSION_ROOT/server.log" >&2 2>/dev/null
        return 1
    fi

    # Where the program puts things in this prefix, as host paths.
    local appdata temp
    appdata=$(wine_output "the user's Local AppData" cmd /c echo %LOCALAPPDATA%) || return 1
    temp=$(wine_output "the user's temporary folder" cmd /c echo %TEMP%) || return 1
    LOCAL_INSTALLATION_APPDATA=$(wine_host_path "$appdata") || return 1
    LOCAL_INSTALLATION_TEMP=$(wine_host_path "$temp") || return 1
    LOCAL_INSTALLATION_FOLDER=$LOCAL_INSTALLATION_APPDATA/Tarvendo
    mkdir -p "$LOCAL_INSTALLATION_FOLDER/local"
    wine_retry "the stored consent" reg add 'HKCU\SOFTWARE\Tarvendo-Labs' /v eula_consent /t REG_BINARY /d 01 /f ||
        return 1

    # The stand-ins record into Windows paths of the session folder. Their
    # variables' names hold '-', which the shell cannot export, so the
    # program is started through env with them (local_installation_run).
    local records
    records=$(wine_output "the records' Windows path" winepath -w "$LOCAL_INSTALLATION_RECORDS") || return 1
    LOCAL_INSTALLATION_ENV=(
        "TARVENDO_STAND_IN_tarvendo-driver-installer=record=$records\\driver-installer.txt;exit=0"
        "TARVENDO_STAND_IN_tarvendo-anti-cheat=record=$records\\core.txt;signal=Global\\TarvendoClientStarted;after_ms=${LOCAL_INSTALLATION_CORE_MS:-3000}"
    )
}

# Runs a program of the prefix with the stand-ins' variables.
local_installation_run() {
    env "${LOCAL_INSTALLATION_ENV[@]}" "$TARVENDO_WINE" "$@"
}

local_installation_stop() {
    if [[ -n ${LOCAL_INSTALLATION_SERVER_PID:-} ]]; then
        : >"$LOCAL_INSTALLATION_SERVER/stop"
        wait_for_file "$LOCAL_INSTALLATION_SERVER/stopped" 10 ||
            kill "$LOCAL_INSTALLATION_SERVER_PID" 2>/dev/null || true
        wait "$LOCAL_INSTALLATION_SERVER_PID" 2>/dev/null || true
        LOCAL_INSTALLATION_SERVER_PID=
    fi
    if [[ -n ${LOCAL_INSTALLATION_LOCK:-} ]]; then
        exec {LOCAL_INSTALLATION_LOCK}>&-
        LOCAL_INSTALLATION_LOCK=
    fi
}

# Waits until the server in the folder says it is ready, at most the given
# seconds; false when it says it failed, ends or stays silent.
wait_for_server() {
    local folder=$1 pid=$2 seconds=$3 i
    for i in $(seq 1 $((seconds * 10))); do
        [[ -e $folder/ready ]] && return 0
        [[ -e $folder/failed ]] && return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

# The host path of an existing Windows folder; fails, saying so, when Wine
# gives none or one that is no folder.
wine_host_path() {
    local path
    path=$(wine_output "the host path of $1" winepath -u "$1") || return 1
    path=${path%/}
    if [[ ! -d $path ]]; then
        echo "local-installation: $1 is no folder of the host ($path)" >&2
        return 1
    fi
    printf '%s\n' "$path"
}

# The program's log file in this prefix.
local_installation_log() {
    echo "$LOCAL_INSTALLATION_TEMP/Tarvendo/logs/tarvendo-anti-cheat.txt"
}

# Waits until a file exists, at most the given seconds; false after that.
wait_for_file() {
    local file=$1 seconds=$2 i
    for i in $(seq 1 $((seconds * 10))); do
        [[ -e $file ]] && return 0
        sleep 0.1
    done
    return 1
}
