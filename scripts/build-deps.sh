#!/usr/bin/env bash
# Builds the third-party libraries for x86_64-w64-mingw32 from Debian's source
# packages into one static prefix outside the checkout. The prefix is keyed by
# the source versions, the toolchain and this script, so a second run only
# checks the cache. Prints the prefix path as its last line.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache_root=${TARVENDO_DEPS_CACHE:-/var/cache/tarvendo-deps}
jobs=${JOBS:-$(nproc)}
host=x86_64-w64-mingw32

source_packages=(openssl nghttp2 brotli curl libsodium fmtlib spdlog)
# The recipe is this script: its whole text is part of the key, so any change
# to it builds anew instead of taking a build of an earlier recipe.
recipe_hash=$(sha256sum <"${BASH_SOURCE[0]}" | cut -c1-16)

log() { printf '[deps] %s\n' "$*" >&2; }

# Fetches one source package into the shared sources folder and prints the
# name of its .dsc. The security archive does not always carry the sources of
# its candidate version; the release's own version is then taken instead.
sources=$cache_root/sources
mkdir -p "$sources"
# One build at a time per cache: a second caller waits and then finds it done.
exec 9>"$cache_root/lock"
flock 9
fetch_source() {
    local pkg=$1 want suite
    want=$(apt-get source --print-uris "$pkg" 2>/dev/null | awk '/\.dsc/ { gsub("\x27", "", $2); print $2; exit }')
    if [[ -n $want && -f $sources/$want ]]; then
        echo "$want"
        return
    fi
    for suite in "" /bookworm; do
        want=$(apt-get source --print-uris "$pkg$suite" 2>/dev/null | awk '/\.dsc/ { gsub("\x27", "", $2); print $2; exit }')
        [[ -n $want ]] || continue
        if [[ -f $sources/$want ]] || (cd "$sources" && apt-get source --download-only "$pkg$suite" >>fetch.log 2>&1); then
            echo "$want"
            return
        fi
    done
    log "cannot fetch the sources of $pkg (is a deb-src entry configured and apt-get update run?)"
    return 1
}

declare -A dsc
key_material() {
    local p
    for p in "${source_packages[@]}"; do
        echo "src $p ${dsc[$p]}"
    done
    for p in g++-mingw-w64-x86-64-posix libz-mingw-w64-dev nlohmann-json3-dev googletest; do
        echo "bin $p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null)"
    done
    echo "recipe $recipe_hash"
}

# Asking apt for a source version costs a second or more per package, and the
# answer changes only when the package lists do: it is kept beside the cache,
# keyed by the lists' names, sizes and times, and taken only while every .dsc
# it names is still in the sources folder. A no-op build so reaches no network
# and asks apt nothing.
lists_key=$({
    printf '%s\n' "${source_packages[@]}"
    stat -c '%n %s %Y' /var/lib/apt/lists/*_InRelease /var/lib/apt/lists/*_Sources* 2>/dev/null || true
} | sha256sum | cut -c1-16)
known_versions=$cache_root/source-versions-$lists_key
if [[ -f $known_versions ]]; then
    while read -r p name; do
        [[ -n $name && -f $sources/$name ]] && dsc[$p]=$name
    done <"$known_versions"
fi
for p in "${source_packages[@]}"; do
    [[ -n ${dsc[$p]:-} ]] || dsc[$p]=$(fetch_source "$p")
done
rm -f "$cache_root"/source-versions-*
for p in "${source_packages[@]}"; do
    echo "$p ${dsc[$p]}"
done >"$known_versions"
material=$(key_material)
key=$(sha256sum <<<"$material" | cut -c1-16)
prefix=$cache_root/$key/prefix

if [[ -f $cache_root/$key/complete ]]; then
    log "cached: $prefix"
    echo "$prefix"
    exit 0
fi

work=$cache_root/$key/work
rm -rf "$cache_root/$key"
mkdir -p "$work" "$prefix/include" "$prefix/lib/pkgconfig"
echo "$material" >"$cache_root/$key/versions"

export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib RC=$host-windres
unset PKG_CONFIG_PATH
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig

toolchain=$work/toolchain.cmake
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $CC)
set(CMAKE_CXX_COMPILER $CXX)
set(CMAKE_RC_COMPILER $RC)
set(CMAKE_FIND_ROOT_PATH /usr/$host $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

cmake_build() { # source-dir build-dir args...
    local src=$1 bld=$2
    shift 2
    cmake -S "$src" -B "$bld" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$bld.configure.log" 2>&1
}

cd "$work"
for p in "${source_packages[@]}"; do
    dpkg-source --no-check -x "$sources/${dsc[$p]}" >>extract.log 2>&1
done
srcdir() { find "$work" -maxdepth 1 -type d -name "$1-*" | head -n 1; }

build_openssl() {
    local s
    s=$(srcdir openssl)
    cd "$s"
    # openssldir is compiled in and names where openssl.cnf would be read from:
    # keep it in a folder that only administrators can write.
    ./Configure mingw64 no-shared no-tests no-module no-legacy no-engine no-dso no-ui-console \
        no-comp no-srp no-psk no-ssl3 --prefix="$prefix" --libdir=lib \
        "--openssldir=C:/Program Files/Common Files/Tarvendo/ssl" >"$work/openssl.log" 2>&1
    make -j"$jobs" build_libs >>"$work/openssl.log" 2>&1
    make install_dev >>"$work/openssl.log" 2>&1
}

build_nghttp2() {
    # Without HAVE_CLOCK_GETTIME=0 Debian's backported time code leaves
    # time_now_sec undefined and curl's configure silently drops HTTP/2.
    cmake_build "$(srcdir nghttp2)" "$work/nghttp2-build" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=ON \
        -DENABLE_SHARED_LIB=OFF -DENABLE_DOC=OFF -DENABLE_FAILMALLOC=OFF -DBUILD_TESTING=OFF -DHAVE_CLOCK_GETTIME=0
    cmake --build "$work/nghttp2-build" -j"$jobs" >"$work/nghttp2.log" 2>&1
    cmake --install "$work/nghttp2-build" >>"$work/nghttp2.log" 2>&1
}

build_brotli() {
    # Its install step wants DLLs and names the static archives *-static.a,
    # while its .pc files ask for -lbrotlidec: install the archives by hand.
    local s b=$work/brotli-build
    s=$(srcdir brotli)
    cmake_build "$s" "$b" -DBROTLI_DISABLE_TESTS=ON
    cmake --build "$b" -j"$jobs" --target brotlicommon-static brotlidec-static brotlienc-static >"$work/brotli.log" 2>&1
    local n
    for n in common dec enc; do
        cp "$b/libbrotli$n-static.a" "$prefix/lib/libbrotli$n.a"
    done
    cp -r "$s/c/include/brotli" "$prefix/include/"
    for pc in "$b"/libbrotli*.pc; do
        cp "$pc" "$prefix/lib/pkgconfig/"
    done
}

build_sodium() {
    cd "$(srcdir libsodium)"
    # autogen.sh would try to download config.guess.
    autoreconf -fi >"$work/sodium.log" 2>&1
    ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static --disable-ssp >>"$work/sodium.log" 2>&1
    make -j"$jobs" >>"$work/sodium.log" 2>&1
    make install >>"$work/sodium.log" 2>&1
}

build_fmt_spdlog() {
    cmake_build "$(srcdir fmtlib)" "$work/fmt-build" -DFMT_TEST=OFF -DFMT_DOC=OFF -DBUILD_SHARED_LIBS=OFF
    cmake --build "$work/fmt-build" -j"$jobs" >"$work/fmt.log" 2>&1
    cmake --install "$work/fmt-build" >>"$work/fmt.log" 2>&1
    cmake_build "$(srcdir spdlog)" "$work/spdlog-build" -DSPDLOG_FMT_EXTERNAL=ON -DSPDLOG_BUILD_SHARED=OFF \
        -DSPDLOG_BUILD_EXAMPLE=OFF -DSPDLOG_BUILD_TESTS=OFF -DSPDLOG_WCHAR_SUPPORT=ON \
        -DCMAKE_PREFIX_PATH="$prefix"
    cmake --build "$work/spdlog-build" -j"$jobs" >"$work/spdlog.log" 2>&1
    cmake --install "$work/spdlog-build" >>"$work/spdlog.log" 2>&1
}

build_curl() {
    cd "$(srcdir curl)"
    # Debian's series ends with patches that rename the library for its GnuTLS
    # and NSS flavours; take them back off for a plain OpenSSL build.
    patch -R -p1 <debian/patches/99_nss.patch >"$work/curl.log" 2>&1
    patch -R -p1 <debian/patches/90_gnutls.patch >>"$work/curl.log" 2>&1
    autoreconf -fi >>"$work/curl.log" 2>&1
    PKG_CONFIG="pkg-config --static" CPPFLAGS="-I$prefix/include -DNGHTTP2_STATICLIB" LDFLAGS="-L$prefix/lib" \
        ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
        --with-openssl="$prefix" --with-nghttp2 --with-zlib --with-brotli \
        --without-zstd --without-libpsl --without-libidn2 --without-libssh2 --without-libssh \
        --without-librtmp --without-nghttp3 --without-ngtcp2 --without-quiche --without-msh3 \
        --without-hyper --without-gssapi --without-ca-bundle --without-ca-path --without-ca-fallback \
        --disable-ldap --disable-ldaps --disable-rtsp --disable-dict --disable-telnet --disable-tftp \
        --disable-pop3 --disable-imap --disable-smtp --disable-smb --disable-gopher --disable-mqtt \
        --disable-ftp --disable-file --disable-manual --disable-sspi --disable-dependency-tracking \
        >>"$work/curl.log" 2>&1
    grep -q 'HTTP2:.*enabled' "$work/curl.log" || { log "curl configure dropped HTTP/2"; exit 1; }
    make -j"$jobs" -C lib >>"$work/curl.log" 2>&1
    make -C lib install >>"$work/curl.log" 2>&1
    make -C include install >>"$work/curl.log" 2>&1
    cp libcurl.pc "$prefix/lib/pkgconfig/"
}

build_googletest() {
    cmake_build /usr/src/googletest "$work/gtest-build" -DBUILD_GMOCK=ON -DBUILD_SHARED_LIBS=OFF
    cmake --build "$work/gtest-build" -j"$jobs" >"$work/gtest.log" 2>&1
    cmake --install "$work/gtest-build" >>"$work/gtest.log" 2>&1
}

# Header-only; copied so that /usr/include never lands on the MinGW include path.
cp -r /usr/include/nlohmann "$prefix/include/"

started=$SECONDS
step() {
    local t=$SECONDS
    log "building $1"
    ( "build_$1" ) || { log "$1 failed; logs in $work"; exit 1; }
    log "$1 done in $((SECONDS - t)) s"
}
# The independent builds run side by side; curl needs everything before it.
step openssl &
p1=$!
( step nghttp2 && step brotli ) &
p2=$!
( step sodium ) &
p3=$!
( step fmt_spdlog && step googletest ) &
p4=$!
wait $p1 && wait $p2 && wait $p3 && wait $p4
step curl
log "all libraries built in $((SECONDS - started)) s"

rm -rf "$work"
touch "$cache_root/$key/complete"
echo "$prefix"
