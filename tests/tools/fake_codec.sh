#!/bin/sh
# Stands in for ffmpeg (encode, decode, encoder list) and qaac: "encodes" and "decodes" by copying
# the WAV through unchanged, so the decoded audio is exactly what was written.
#   ffmpeg:  ... -i IN ... OUT        qaac: ... -o OUT IN
# Any codec's file (.m4a, .mp3, .ogg) is a copy of the WAV.
# Environment:
#   FAKE_CODEC_LOG       append "encode|decode IN OUT" per call
#   FAKE_ENCODE_FAIL / FAKE_DECODE_FAIL   exit with that status instead, printing
#   FAKE_STDOUT / FAKE_STDERR             these texts (printf %b escapes allowed)
#   FAKE_STDERR_FLOOD    with a failure: first this many lines of noise on standard error
#   FAKE_ENCODE_FAIL_SUFFIX  encode: fail as FAKE_ENCODE_FAIL does (status 1 unless set),
#                        but only into a file whose name ends so (e.g. ".ogg")
#   FAKE_ENCODE_SIGNAL   encode: die by this signal (e.g. KILL, SEGV)
#   FAKE_ENCODE_SKIP     encode: exit 0 without writing anything
#   FAKE_ENCODE_HANG     encode: become a process that never ends (its id in
#                        "<log>.sleep", then the marker "<log>.busy")
#   FAKE_DECODE_BYTES    decode: keep only this many bytes of the file, as a decoder that
#                        stopped early
#   FAKE_CODEC_SLEEP     seconds to take per encode (a marker file "<log>.busy" is
#                        created first, so a test knows an encode is under way; the
#                        sleep's process id is in "<log>.sleep")
#   FAKE_DECODE_LOUDER   "SUFFIX FACTOR": a decode into a file whose name ends so has its
#                        (32-bit float) samples multiplied by FACTOR, as a codec whose
#                        decode peaks higher than the others'
#   FAKE_LISTS_ONLY      the encoders, decoders and muxers listed (default: those of every
#                        codec), e.g. "libfdk_aac aac" for an ffmpeg with AAC alone
lists=${FAKE_LISTS_ONLY:-libfdk_aac libmp3lame libopus libvorbis aac mp3float opus vorbis ipod mp3 ogg}
list() {
    echo " ------"
    for name in $lists; do echo " A....D $name   $name (listed by the fake)"; done
}
case " $* " in
    *" -version "*) echo "ffmpeg version 9.9-fake Copyright (c) the fakers"; exit 0 ;;
    *" -encoders "*|*" -decoders "*|*" -muxers "*) list; exit 0 ;;
esac
in="" out="" prev=""
for a in "$@"; do
    case "$prev" in
        -i) in=$a ;;
        -o) out=$a ;;
    esac
    prev=$a
done
last=$a
if [ -n "$out" ]; then in=$last; else out=$last; fi
case "$out" in
    *.wav) mode=decode; fail=${FAKE_DECODE_FAIL:-} ;;
    *) mode=encode; fail=${FAKE_ENCODE_FAIL:-} ;;
esac
if [ "$mode" = encode ] && [ -n "${FAKE_ENCODE_FAIL_SUFFIX:-}" ]; then
    case "$out" in
        *"$FAKE_ENCODE_FAIL_SUFFIX") fail=${FAKE_ENCODE_FAIL:-1} ;;
        *) fail="" ;;
    esac
fi
[ -n "${FAKE_CODEC_LOG:-}" ] && printf '%s %s %s\n' "$mode" "$in" "$out" >> "$FAKE_CODEC_LOG"
if [ "$mode" = encode ] && [ -n "${FAKE_ENCODE_HANG:-}" ]; then
    # Renamed into place, so a reader never sees a half-written id.
    echo $$ > "${FAKE_CODEC_LOG:-/dev/null}.sleep.$$" &&
        mv "${FAKE_CODEC_LOG:-/dev/null}.sleep.$$" "${FAKE_CODEC_LOG:-/dev/null}.sleep"
    : > "${FAKE_CODEC_LOG:-/dev/null}.busy"
    exec sleep 100000
fi
if [ "$mode" = encode ] && [ -n "${FAKE_CODEC_SLEEP:-}" ]; then
    sleep "$FAKE_CODEC_SLEEP" &
    echo $! > "${FAKE_CODEC_LOG:-/dev/null}.sleep"
    : > "${FAKE_CODEC_LOG:-/dev/null}.busy"
    wait
fi
if [ "$mode" = encode ] && [ -n "${FAKE_ENCODE_SIGNAL:-}" ]; then kill -"$FAKE_ENCODE_SIGNAL" $$; fi
if [ "$mode" = encode ] && [ -n "${FAKE_ENCODE_SKIP:-}" ]; then exit 0; fi
if [ -n "$fail" ]; then
    if [ -n "${FAKE_STDERR_FLOOD:-}" ]; then
        yes 'noise noise noise noise noise noise noise noise noise noise noise noise' |
            head -n "$FAKE_STDERR_FLOOD" >&2
    fi
    printf '%b' "${FAKE_STDOUT:-}"
    printf '%b' "${FAKE_STDERR:-}" >&2
    exit "$fail"
fi
if [ "$mode" = decode ] && [ -n "${FAKE_DECODE_LOUDER:-}" ]; then
    set -- $FAKE_DECODE_LOUDER
    case "$out" in
        *"$1")
            exec python3 - "$in" "$out" "$2" <<'PY'
import array, struct, sys
data = bytearray(open(sys.argv[1], "rb").read())
at = 12
while at + 8 <= len(data):
    tag, size = bytes(data[at:at + 4]), struct.unpack("<I", data[at + 4:at + 8])[0]
    if tag == b"data":
        samples = array.array("f", bytes(data[at + 8:at + 8 + size]))
        for i in range(len(samples)):
            samples[i] *= float(sys.argv[3])
        data[at + 8:at + 8 + size] = samples.tobytes()
        break
    at += 8 + size + (size & 1)
open(sys.argv[2], "wb").write(data)
PY
            ;;
    esac
fi
if [ "$mode" = decode ] && [ -n "${FAKE_DECODE_BYTES:-}" ]; then
    head -c "$FAKE_DECODE_BYTES" "$in" > "$out"
    exit 0
fi
cp "$in" "$out"
