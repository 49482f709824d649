#!/usr/bin/env bash
# Installs what building and testing need, from Debian's archive only: the
# MinGW-w64 toolchain, the build tools, Wine with Xvfb, and a deb-src entry
# for the library sources that scripts/build-deps.sh builds.
set -euo pipefail

packages=(
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    nlohmann-json3-dev googletest autoconf automake libtool make patch cmake ninja-build pkg-config
    dpkg-dev python3 openssl git wine wine64 xvfb fonts-dejavu-core xdotool x11-apps imagemagick
)

sudo_if_needed() {
    if [[ $(id -u) -eq 0 ]]; then "$@"; else sudo "$@"; fi
}

source_list=/etc/apt/sources.list.d/tarvendo-deb-src.sources
need_update=0
if [[ ! -f $source_list ]]; then
    sudo_if_needed tee "$source_list" >/dev/null <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    need_update=1
fi

# One question to dpkg for all packages, and the deb-src entry judged by its
# package lists on disk: asking apt itself costs seconds on every build.
declare -A installed
while read -r name status; do
    [[ $status == 'install ok installed' ]] && installed[${name%%:*}]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
    [[ -n ${installed[$p]:-} ]] || missing+=("$p")
done
if ((${#missing[@]})) || ! compgen -G '/var/lib/apt/lists/*_source_Sources*' >/dev/null; then
    need_update=1
fi

if ((need_update)); then
    echo "[install] apt-get update" >&2
    sudo_if_needed apt-get update -qq
fi
if ((${#missing[@]})); then
    echo "[install] installing: ${missing[*]}" >&2
    sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
