#!/bin/bash
# Stands in for Slurm's sbatch on one machine: "sbatch [OPTION...] SCRIPT ARG..." runs the
# job at once with bash, each task of an --array=FIRST-LAST in turn with
# SLURM_ARRAY_TASK_ID and SLURM_ARRAY_JOB_ID set, and prints "Submitted batch job ID" (only ID with --parsable). A job with
# --dependency=afterok:ID runs only when every task of job ID ended with status 0, as
# Slurm would leave it pending for ever otherwise. Jobs are numbered in $FAKE_SLURM_DIR,
# where ID.status holds a job's worst exit status and ID.log its output.
set -u
dir=${FAKE_SLURM_DIR:?}
array="" after="" parsable=0
while [ $# -gt 0 ]; do
    case $1 in
        --array=*) array=${1#--array=} ;;
        --dependency=afterok:*) after=${1#--dependency=afterok:} ;;
        --parsable) parsable=1 ;;
        --*) ;;
        *) break ;;
    esac
    shift
done
id=$(($(ls "$dir"/*.status 2>/dev/null | wc -l) + 1))
say() { if [ $parsable = 1 ]; then echo "$id"; else echo "Submitted batch job $id"; fi; }
if [ -n "$after" ] && [ "$(cat "$dir/$after.status")" != 0 ]; then
    echo never > "$dir/$id.status"
    say
    exit 0
fi
worst=0
run() { bash "$@" >> "$dir/$id.log" 2>&1 || worst=$?; }
if [ -n "$array" ]; then
    for ((task = ${array%-*}; task <= ${array#*-}; task++)); do
        SLURM_ARRAY_JOB_ID=$id SLURM_ARRAY_TASK_ID=$task run "$@"
    done
else
    run "$@"
fi
echo $worst > "$dir/$id.status"
say
