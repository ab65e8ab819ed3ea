#!/bin/bash
# cpack -G DEB, then the package unpacked into a scratch root: the programs run from there,
# measure a master, carry their resources, manual page and menu entry, the dependencies
# are derived, and lintian finds no error.
#   package_check.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/out/vandrel_*.deb)
[ ${#debs[@]} = 1 ] && [ -f "${debs[0]}" ] || fail "no single package: ${debs[*]}"
deb=${debs[0]}

dpkg-deb -x "$deb" "$work/root"
root=$work/root
"$root/usr/bin/vandrel-cli" --version | grep -q '^vandrel-cli ' || fail "--version"
bash "$src/tests/tools/float_wav.sh" "$work/a 'master' %.wav" '\000\000\000\077'
"$root/usr/bin/vandrel-cli" measure --json "$work/a 'master' %.wav" > "$work/measure.json" ||
    fail "measure"
grep -q '"schema": *1' "$work/measure.json" || fail "measure printed no report"

for file in usr/bin/vandrel usr/lib/vandrel/vandrel usr/lib/vandrel/resources/ql_logo.png \
    usr/share/man/man1/vandrel-cli.1.gz usr/share/applications/Vandrel.desktop \
    usr/share/icons/hicolor/256x256/apps/Vandrel.png usr/share/doc/vandrel/copyright; do
    [ -e "$root/$file" ] || fail "no $file in the package"
done
if [ -e "$build/bin/resources/ffmpeg" ]; then
    "$root/usr/lib/vandrel/resources/ffmpeg" -hide_banner -encoders 2>/dev/null |
        grep -q libfdk_aac || fail "the packaged ffmpeg has no libfdk_aac"
    grep -q libfdk-aac2 <<< "$(dpkg-deb -f "$deb" Depends)" || fail "Depends lacks libfdk-aac2"
fi
grep -qx 'Exec=/usr/bin/vandrel %F' "$root/usr/share/applications/Vandrel.desktop" ||
    fail "the menu entry does not start /usr/bin/vandrel"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/usr/share/applications/Vandrel.desktop" || fail "menu entry"
fi
# Derived by dpkg-shlibdeps, never listed by hand.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libsndfile1 libqt6widgets6 libebur128-1; do
    grep -q "$library" <<< "$depends" || fail "Depends lacks $library: $depends"
done
if command -v lintian >/dev/null; then
    lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian"; }
else
    fail "lintian is needed (scripts/setup.sh installs it)"
fi
echo "package $(basename "$deb"), $(stat -c %s "$deb") bytes: ok"
