#!/bin/sh
# Stands in for ffmpeg (encode, decode, encoder list) and qaac: "encodes" and "decodes" by copying
# the WAV through unchanged, so the decoded audio is exactly what was written.
#   ffmpeg:  ... -i IN ... OUT        qaac: ... -o OUT IN
# Environment:
#   FAKE_CODEC_LOG       append "encode|decode IN OUT" per call
#   FAKE_ENCODE_FAIL / FAKE_DECODE_FAIL   exit with that status instead, printing
#   FAKE_STDOUT / FAKE_STDERR             these texts (printf %b escapes allowed)
#   FAKE_CODEC_SLEEP     seconds to take per encode (a marker file "<log>.busy" is
#                        created first, so a test knows an encode is under way)
case " $* " in
    *" -encoders "*) echo " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)"; exit 0 ;;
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
[ -n "${FAKE_CODEC_LOG:-}" ] && printf '%s %s %s\n' "$mode" "$in" "$out" >> "$FAKE_CODEC_LOG"
if [ "$mode" = encode ] && [ -n "${FAKE_CODEC_SLEEP:-}" ]; then
    : > "${FAKE_CODEC_LOG:-/dev/null}.busy"
    sleep "$FAKE_CODEC_SLEEP"
fi
if [ -n "$fail" ]; then
    printf '%b' "${FAKE_STDOUT:-}"
    printf '%b' "${FAKE_STDERR:-}" >&2
    exit "$fail"
fi
cp "$in" "$out"
