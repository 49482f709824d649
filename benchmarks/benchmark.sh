#!/usr/bin/env bash
# Builds the benchmarks and runs them under Wine in a session of its own: the
# agreement's parse, layout and repaint, CRC-32C, the reader and staging, then
# the update transfer.
# The checksum's 1 GiB of files lie in the session's temporary folder and go
# with it.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/install-packages.sh"
"$top/scripts/configure-and-build.sh"

# shellcheck source=scripts/wine-session.sh
source "$top/scripts/wine-session.sh"
wine_session_for_script benchmark

build=${TARVENDO_BUILD_DIR:-$top/build}
"$TARVENDO_WINE" "$build/bin/eula_benchmark.exe"
"$TARVENDO_WINE" "$build/bin/crc32c_benchmark.exe" "$@"
# The reader and the staged transaction alone, without the network.
"$TARVENDO_WINE" "$build/bin/staging_benchmark.exe"
# The update transfer: replies of 100 MiB and 1 GiB from the tests' update
# server on loopback, fresh and replacing, against the plain program and curl
# into GNU tar. It counts the server's replies by attaching strace to the
# session's server.
TARVENDO_WINESERVER_PID=$WINE_SESSION_SERVER_PID "$TARVENDO_WINE" "$build/bin/update_benchmark.exe"
# Then the program's own start, in a session of its own.
"$top/benchmarks/start-benchmark.sh"
