#!/bin/sh
# A fake ffmpeg whose encodes never end by themselves: it lists libfdk_aac, and an encode
# waits on a child "sleep" until it is killed. Before it waits it writes "CODEC CHILD"
# (the two process ids) to "$FAKE_CODEC_LOG.pids", then creates "$FAKE_CODEC_LOG.busy".
case " $* " in
    *" -encoders "*) echo " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)"; exit 0 ;;
esac
sleep 120 &
echo "$$ $!" > "${FAKE_CODEC_LOG:?}.pids"
: > "$FAKE_CODEC_LOG.busy"
wait
