#!/bin/sh
# Stands in for ssh: "fake_ssh.sh [OPTION...] HOST COMMAND..." runs COMMAND with sh in the
# folder $FAKE_NODES/HOST, as a login there would (HOME is that folder, SHELL the login
# shell, as sshd sets them whatever the caller's environment holds), so files reach a
# node and come back only by the copies GNU parallel and rsync make. Each call is
# written to $FAKE_NODES/HOST.calls. A node with a file $FAKE_NODES/HOST.broken runs its
# commands with an encoder that fails. The pass-through codec's calls on a node go to
# $FAKE_NODES/HOST.codec.
while [ $# -gt 0 ]; do
    case $1 in
        --) shift; break ;;
        -[bcDEeFIiJLlmOopQRSWw]) shift 2 ;;
        -*) shift ;;
        *) break ;;
    esac
done
host=${1:?host}
shift
# ssh ends its own options at "--", also after the host.
if [ "${1:-}" = -- ]; then shift; fi
node=$FAKE_NODES/$host
mkdir -p "$node"
printf '%s\n' "$*" >> "$node.calls"
FAKE_CODEC_LOG=$node.codec
export FAKE_CODEC_LOG
if [ -e "$node.broken" ]; then
    FAKE_ENCODE_FAIL=1
    FAKE_STDERR="node $host: encoder gone"
    export FAKE_ENCODE_FAIL FAKE_STDERR
fi
SHELL=$(getent passwd "$(id -u)" | cut -d: -f7)
cd "$node" && HOME=$node SHELL=${SHELL:-/bin/sh} exec sh -c "$*"
