#!/usr/bin/env bash
# Cross-builds the Windows programs on Debian 12 with Debian's mingw-w64 toolchain and
# lays out a folder that runs on Windows as it stands:
#
#   bash scripts/windows-build.sh                 # programs only, into ./build-win
#   WIN_TESTS=ON bash scripts/windows-build.sh    # also the test programs that run under Wine
#   WIN_WINDOW=OFF bash scripts/windows-build.sh  # vandrel-cli only (Qt Core, no Gui)
#   BUILD_DIR=out bash scripts/windows-build.sh
#   JOBS=4 bash scripts/windows-build.sh         # at most 4 compilers at once (default: one a core)
#
# The dependencies come from Debian's source packages (scripts/windows-deps.sh, cached
# under ~/.cache/vandrel). The folder is $BUILD_DIR/Vandrel: vandrel.exe, vandrel-cli.exe,
# the DLLs they load (Qt, libsndfile, libebur128, fmt, spdlog and the GCC C++ runtime),
# platforms/qwindows.dll, styles/ and resources/. Prints the folder on standard output.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${BUILD_DIR:-$root/build-win}
tests=${WIN_TESTS:-OFF}
export WIN_WINDOW=${WIN_WINDOW:-ON}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi
packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64 xvfb xauth xdotool
    cmake ninja-build pkg-config dpkg-dev xz-utils
    # Qt's host tools (moc, rcc, uic) for the cross-build: QT_HOST_PATH
    qt6-base-dev qt6-base-dev-tools
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
need_update=0
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    "${sudo_cmd[@]}" bash "$root/scripts/enable-apt-sources.sh"
    need_update=1
fi
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ] || [ -z "$(apt-cache showsrc qt6-base 2>/dev/null)" ]; then
    echo "windows-build: apt-get update" >&2
    "${sudo_cmd[@]}" apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "windows-build: installing ${missing[*]}" >&2
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

prefixes=$(bash "$root/scripts/windows-deps.sh")  # "QT;LIBS"
qt_prefix=${prefixes%%;*}
libs_prefix=${prefixes#*;}
echo "windows-build: dependencies in $qt_prefix and $libs_prefix" >&2

mkdir -p "$build_dir"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DVANDREL_WIN_PREFIX="$prefixes" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="bash;$root/scripts/wine-run.sh" \
    -DVANDREL_BUILD_BENCH=OFF -DVANDREL_BUILD_TESTS="$tests" -DVANDREL_BUILD_WINDOW="$WIN_WINDOW" >"$build_dir/configure.log" 2>&1 || {
    cat "$build_dir/configure.log" >&2
    exit 1
}
cmake --build "$build_dir" -j"$jobs" >&2

# The folder: the programs, then every DLL they load that is not part of Windows,
# followed from DLL to DLL.
out=$build_dir/Vandrel
rm -rf "$out"
mkdir -p "$out"
cp "$build_dir/bin/"*.exe "$out/"
cp -r "$build_dir/bin/resources" "$out/"
if [ "$WIN_WINDOW" = ON ]; then
    mkdir -p "$out/platforms" "$out/styles"
    cp "$qt_prefix/plugins/platforms/qwindows.dll" "$out/platforms/"
    cp "$qt_prefix"/plugins/styles/*.dll "$out/styles/" 2>/dev/null || true
fi
shopt -s nullglob
queue=("$out"/*.exe "$out"/platforms/*.dll "$out"/styles/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    for dll in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
        [ -e "$out/$dll" ] && continue
        for from in "$qt_prefix/bin" "$libs_prefix/bin"; do
            [ -f "$from/$dll" ] || continue
            cp "$from/$dll" "$out/"
            queue+=("$out/$dll")
        done  # not found: a DLL of Windows itself
    done
done
echo "$out"
