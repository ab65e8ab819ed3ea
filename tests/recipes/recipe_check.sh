#!/bin/bash
# The README's multi-machine recipe, run as written on two simulated nodes, and the Slurm
# script of docs/ under a fake sbatch; both must write copies byte-identical to those of a
# one-machine run, and a node whose encoder fails must leave nothing that pass 2 takes
# for a result.
#   recipe_check.sh SOURCE_DIR VANDREL_CLI
set -euo pipefail
src=$1
cli=$2
here=$src/tests/recipes
command -v parallel >/dev/null && command -v rsync >/dev/null ||
    { echo "GNU parallel and rsync are needed (scripts/setup.sh installs them)" >&2; exit 1; }

scratch=$(mktemp -d)
trap "chmod -R u+w \"$scratch\"; [ -n \"${KEEP:-}\" ] || rm -rf \"$scratch\"" EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# vandrel-cli without its resources, with the pass-through codec as the ffmpeg on the PATH:
# the same on every node.
mkdir "$scratch/bin"
cp "$cli" "$scratch/bin/vandrel-cli"
ln -s "$src/tests/tools/fake_codec.sh" "$scratch/bin/ffmpeg"
export PATH=$scratch/bin:$PATH
export HOME=$scratch/home
mkdir "$HOME"
# A parallel that only ever reaches the nodes through the wrapper.
export PARALLEL="--ssh $here/fake_ssh.sh"
export FAKE_NODES=$scratch/nodes

wav() { bash "$src/tests/tools/float_wav.sh" "$@"; }
masters() {
    mkdir -p "$1/album"
    wav "$1/album/01 Intro.wav" '\000\000\300\077'              # 1.5
    wav "$1/album/02 It's \"here\" 100%.wav" '\232\231\231\077'  # 1.2
    wav "$1/album/03 Märchen \$x.wav" '\000\000\000\077'         # 0.5
    wav "$1/album/-04 dash.wav" '\315\314\214\077'               # 1.1
}

# Two folders of copies hold the same files, byte for byte but for the time of writing
# that libsndfile stamps into a float WAV's PEAK chunk (two one-machine runs a second
# apart differ there too).
same_copies() {
    local a=$1 b=$2 file
    [ "$(ls "$a")" = "$(ls "$b")" ] || { echo "$a and $b hold other files" >&2; return 1; }
    for file in "$a"/*; do
        cp "$file" "$scratch/x" && cp "$b/${file##*/}" "$scratch/y"
        for copy in "$scratch/x" "$scratch/y"; do
            local at
            at=$(LC_ALL=C grep -obUa PEAK "$copy" | head -n 1 | cut -d: -f1)
            [ -n "$at" ] && dd if=/dev/zero of="$copy" bs=1 seek=$((at + 12)) count=4 \
                conv=notrunc status=none
        done
        cmp "$scratch/x" "$scratch/y" || { echo "${file##*/} differs" >&2; return 1; }
    done
}

# The copies of one machine.
masters "$scratch/one"
(cd "$scratch/one" && vandrel-cli run --quiet --step 0.1 album >/dev/null)
ls "$scratch/one/album/ADM"/*.wav >/dev/null

recipe=$(sed -n '/With GNU parallel over ssh/,/^```$/p' "$src/README.md" | sed -n '/^```sh$/,/^```$/p' |
    sed '1d;$d')
grep -q '^parallel ' <<< "$recipe" || fail "no parallel recipe in the README"

# --- the README's recipe, two nodes ---------------------------------------------------
masters "$scratch/many"
(cd "$scratch/many" && bash -euo pipefail -c "$recipe" >/dev/null 2>"$scratch/recipe.err") ||
    { cat "$scratch/recipe.err" >&2; fail "the recipe failed"; }
same_copies "$scratch/one/album/ADM" "$scratch/many/album/ADM" || fail "the copies differ"
for node in node1 node2; do
    grep -q '^encode ' "$FAKE_NODES/$node.codec" || fail "$node encoded nothing"
done
leftover=$(find "$FAKE_NODES" -mindepth 2 -type f \( -name '*.wav' -o -name '*.json' \))
[ -z "$leftover" ] || fail "--cleanup left $leftover"

# A node whose encoder fails: the job fails, and pass 2 refuses the reports and writes
# nothing.
rm -rf "$scratch/many" "$FAKE_NODES"
masters "$scratch/many"
mkdir -p "$FAKE_NODES"
touch "$FAKE_NODES/node2.broken"
if (cd "$scratch/many" && bash -euo pipefail -c "$(sed '$d' <<< "$recipe")" \
        >/dev/null 2>&1); then
    fail "parallel ended well with a broken node"
fi
if (cd "$scratch/many" && bash -c "$(tail -n 1 <<< "$recipe")" >/dev/null 2>"$scratch/pass2.err"); then
    fail "pass 2 took the reports of a broken node"
fi
grep -q 'refused\|did not end' "$scratch/pass2.err" || { cat "$scratch/pass2.err" >&2; fail "no refusal"; }
[ ! -e "$scratch/many/album/ADM" ] || fail "pass 2 wrote copies"

# --- the Slurm script under a fake sbatch -----------------------------------------------
mkdir "$scratch/slurm"
ln -s "$here/fake_sbatch.sh" "$scratch/bin/sbatch"
export FAKE_SLURM_DIR=$scratch/slurm
masters "$scratch/cluster"
(cd "$scratch/cluster" && bash "$src/docs/vandrel-slurm.sh" album --step 0.1 >/dev/null) ||
    fail "the Slurm script failed"
[ "$(cat "$scratch/slurm/1.status")" = 0 ] && [ "$(cat "$scratch/slurm/2.status")" = 0 ] ||
    { cat "$scratch/slurm"/*.log >&2; fail "a Slurm job failed"; }
same_copies "$scratch/one/album/ADM" "$scratch/cluster/album/ADM" ||
    fail "the Slurm copies differ"

# One task whose analysis fails (its master is no WAV): its report is missing, not an
# error report, and pass 2 never runs.
rm -rf "$scratch/cluster" "$scratch/slurm"/*
masters "$scratch/cluster"
printf 'not a WAV file' > "$scratch/cluster/album/-04 dash.wav"
(cd "$scratch/cluster" && bash "$src/docs/vandrel-slurm.sh" album --step 0.1 >/dev/null)
[ "$(cat "$scratch/slurm/1.status")" != 0 ] || fail "the broken task succeeded"
[ "$(cat "$scratch/slurm/2.status")" = never ] || fail "pass 2 ran after a failed task"
[ ! -e "$scratch/cluster/album/-04 dash.json" ] || fail "a failed task left a report"
[ -z "$(find "$scratch/cluster" -name '*.part')" ] || fail "a failed task left a part file"
[ -e "$scratch/cluster/album/01 Intro.json" ] || fail "a good task left no report"
echo "recipe and Slurm script: ok"
