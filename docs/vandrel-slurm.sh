#!/bin/bash
# Pass 1 of a folder of WAV masters on a Slurm cluster, one analysis per array task, then
# pass 2 on one node once every analysis has succeeded. The folder must be on a file
# system that every node sees; vandrel-cli must be installed on every node.
#
#   bash vandrel-slurm.sh FOLDER [vandrel-cli option...]      # on the login node
#
# for example "bash vandrel-slurm.sh album --step 0.1 --sp 0 --isp 0". The options go to
# both passes (give the search's options only: thresholds, step, ceiling, mode). Each
# task writes FOLDER/NAME.json beside FOLDER/NAME.wav, renamed into place only when its
# analysis succeeded, so a failed or killed task leaves no report behind; pass 2 then
# never starts (afterok), and running the script again redoes the whole pass 1.
#
# Called by Slurm as "vandrel-slurm.sh --task FOLDER OPTION..." for one array task and as
# "vandrel-slurm.sh --pass2 FOLDER OPTION..." for pass 2.
#SBATCH --job-name=vandrel
#SBATCH --cpus-per-task=1
set -euo pipefail

if [ "${1:-}" = --task ]; then
    folder=$2
    shift 2
    shopt -s nullglob
    files=("$folder"/*.wav)
    file=${files[$SLURM_ARRAY_TASK_ID]}
    report=${file%.*}.json
    rm -f -- "$report"
    vandrel-cli analyze --json --jobs "${SLURM_CPUS_PER_TASK:-1}" "$@" "$file" > "$report.part" ||
        { status=$?; rm -f -- "$report.part"; exit "$status"; }
    mv -- "$report.part" "$report"
    exit 0
fi

if [ "${1:-}" = --pass2 ]; then
    folder=$2
    shift 2
    shopt -s nullglob
    files=("$folder"/*.wav)
    exec vandrel-cli run "$@" --gains "${files[@]/%.wav/.json}" -- "$folder"
fi

folder=${1:?usage: vandrel-slurm.sh FOLDER [vandrel-cli option...]}
shift
shopt -s nullglob
files=("$folder"/*.wav)
if [ ${#files[@]} = 0 ]; then
    echo "vandrel-slurm.sh: no .wav file in $folder" >&2
    exit 1
fi
script=$(realpath -- "${BASH_SOURCE[0]}")
pass1=$(sbatch --parsable --array=0-$((${#files[@]} - 1)) "$script" --task "$folder" "$@")
pass1=${pass1%%;*}
sbatch --dependency=afterok:"$pass1" --job-name=vandrel-pass2 "$script" --pass2 "$folder" "$@"
