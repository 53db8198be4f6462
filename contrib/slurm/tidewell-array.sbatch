#!/usr/bin/env bash
# Converts an archive as a Slurm job array: each task converts its own share of the record files.
#
#   sbatch --array=0-15 tidewell-array.sbatch SOURCE DESTINATION REPORTS [tidewell-cli options]
#
# Task K of N runs tidewell-cli --shard K/N: the shares are disjoint and together hold every file,
# whatever order each node lists the folders in. Array indices must run from 0 to N-1. Each task
# writes REPORTS/task-K.jsonl; `cat REPORTS/task-*.jsonl` is the report of the whole archive.
# Existing text files are kept (--skip-existing), so a task or a whole job that died is resumed by
# submitting it again. To resubmit only some tasks, keep the share count of the first submission:
#
#   sbatch --array=3,7 --export=ALL,TIDEWELL_SHARDS=16 tidewell-array.sbatch SOURCE DESTINATION REPORTS
#
# contrib/slurm/tidewell-failed-tasks REPORTS 16 lists the tasks to resubmit.
# TIDEWELL_CLI names the program when it is not on the PATH of the compute nodes.
#SBATCH --job-name=tidewell
#SBATCH --cpus-per-task=2
#SBATCH --output=tidewell-%A_%a.log
# Two minutes before the time limit a Ctrl-C: the files under way finish and the report is written.
#SBATCH --signal=B:INT@120
set -euo pipefail

if [[ $# -lt 3 ]]; then
  echo "usage: sbatch --array=0-N-1 $0 SOURCE DESTINATION REPORTS [tidewell-cli options]" >&2
  exit 2
fi
source=$1 destination=$2 reports=$3
shift 3
task=${SLURM_ARRAY_TASK_ID:?run this script as a job array: sbatch --array=0-N-1}
shards=${TIDEWELL_SHARDS:-${SLURM_ARRAY_TASK_COUNT:?}}
mkdir -p "$reports"
# exec: the signal above reaches tidewell-cli itself.
exec "${TIDEWELL_CLI:-tidewell-cli}" --quiet --skip-existing \
  --jobs "${SLURM_CPUS_PER_TASK:-1}" \
  --shard "$task/$shards" \
  --report "$reports/task-$task.jsonl" \
  "$@" "$source" "$destination"
