#!/bin/sh
# fake_codec.sh that first writes its process id to "$FAKE_CODEC_LOG.pid" (the last call's
# id stays), so a test can look for it and its process group after the caller is gone.
# Set FAKE_CODEC_SLEEP to make its encodes hang.
echo $$ > "${FAKE_CODEC_LOG:?}.pid"
here=$(dirname "$(readlink -f "$0")")
exec "$here/../../tools/fake_codec.sh" "$@"
