#!/usr/bin/env bash
# Builds a minimal ffmpeg with the libfdk_aac encoder, and the MP3 (libmp3lame), Opus
# (libopus) and Vorbis (libvorbis) encoders of the other codecs a master can be checked
# against, from Debian's own ffmpeg source package, and prints the path of the resulting
# executable on standard output. Each codec is decoded by ffmpeg's own decoder.
#
# Only what the encode and decode command lines need is enabled. The result is cached
# under $VANDREL_CACHE (default ~/.cache/vandrel), keyed by the source package version,
# so a second run takes seconds. Needs the packages that scripts/setup.sh installs
# (libfdk-aac-dev, libmp3lame-dev, libopus-dev, libvorbis-dev, dpkg-dev, nasm, a
# compiler) and deb-src entries in apt's sources.
set -euo pipefail

cache_root=${VANDREL_CACHE:-${XDG_CACHE_HOME:-${HOME:-/var/tmp}/.cache}/vandrel}
jobs=$(nproc 2>/dev/null || echo 2)

version=$(apt-cache showsrc ffmpeg 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1)
if [ -z "$version" ]; then
    echo "build-ffmpeg: no ffmpeg source package known to apt (deb-src entries missing?)" >&2
    exit 1
fi
# What the encode and decode command lines need, plus the ebur128 filter that the tests
# use as an independent loudness meter (with the null muxer to discard its output).
config=(
    --disable-everything --disable-autodetect
    --disable-doc --disable-debug --disable-network
    --disable-programs --enable-ffmpeg
    --disable-avdevice --disable-swscale --disable-postproc
    --enable-gpl --enable-nonfree --enable-libfdk-aac
    --enable-libmp3lame --enable-libopus --enable-libvorbis
    --enable-swresample --enable-avfilter
    --enable-protocol=file,pipe
    --enable-demuxer=wav,mov,mp3,ogg
    --enable-muxer=wav,ipod,mp4,mp3,ogg,null
    --enable-parser=aac,mpegaudio,opus,vorbis
    --enable-encoder=libfdk_aac,libmp3lame,libopus,libvorbis,pcm_f32le
    --enable-decoder=aac,mp3float,opus,vorbis,pcm_f32le,pcm_s16le,pcm_s24le,pcm_s32le
    --enable-filter=abuffer,abuffersink,aformat,anull,aresample,atrim,ebur128
)
# The cache entry is keyed by the source version and the configuration, so that a
# changed configuration builds anew beside an older entry instead of replacing it.
config_hash=$(printf '%s\n' "${config[@]}" | sha256sum | cut -c1-8)
key=${version//[:~+]/_}-$config_hash
dest="$cache_root/ffmpeg-$key"
exe="$dest/bin/ffmpeg"

# The encoders that a complete build lists.
has_encoders() {
    local listed
    listed=$("$1" -hide_banner -encoders 2>/dev/null) || return 1
    for e in libfdk_aac libmp3lame libopus libvorbis; do
        grep -qw "$e" <<<"$listed" || return 1
    done
}

if [ -x "$exe" ] && has_encoders "$exe"; then
    echo "$exe"
    exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-ffmpeg.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "build-ffmpeg: fetching ffmpeg source $version" >&2
(cd "$work" && apt-get source --only-source "ffmpeg=$version" >"$work/source.log" 2>&1) || {
    cat "$work/source.log" >&2
    exit 1
}
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ffmpeg-*' | head -n 1)

echo "build-ffmpeg: configuring and building in $src" >&2
cd "$src"
./configure --prefix="$dest" "${config[@]}" \
    >"$work/configure.log" 2>&1 || {
    tail -n 40 "$work/configure.log" >&2
    exit 1
}
make -j"$jobs" >"$work/make.log" 2>&1 || {
    tail -n 60 "$work/make.log" >&2
    exit 1
}

# Install atomically: a half-installed cache entry must never be taken as complete.
stage="$dest.partial"
rm -rf "$stage"
mkdir -p "$stage/bin"
install -m 0755 ffmpeg "$stage/bin/ffmpeg"
strip "$stage/bin/ffmpeg" 2>/dev/null || true
rm -rf "$dest"
mv "$stage" "$dest"

has_encoders "$exe" || {
    echo "build-ffmpeg: built ffmpeg lacks one of libfdk_aac, libmp3lame, libopus, libvorbis" >&2
    exit 1
}
echo "$exe"
