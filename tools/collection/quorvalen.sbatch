#!/usr/bin/env bash
# A Slurm job array over a collection: each task merges COUNT lines of the
# manifest (merge-task.sh), task i lines i*COUNT+1 on. For N+1 tasks, at most
# M of them at once (a disk's or a share's worth):
#
#   QV_TOOLS=/opt/quorvalen/tools/collection QV_RESULTS=/archive/results \
#     sbatch --array=0-N%M quorvalen.sbatch /archive/manifest.txt [COUNT [OPTION...]]
#
# Slurm runs a copy of this script, so merge-task.sh is found through
# QV_TOOLS (exported to the job with the rest of the environment), else in
# tools/collection of the folder sbatch was called from. A task whose
# work space another run holds ends with status 1 and leaves it to that run;
# run the array again for the tasks that failed (sacct lists them).
#SBATCH --job-name=quorvalen
#SBATCH --cpus-per-task=2
#SBATCH --mem=256M
#SBATCH --time=04:00:00
set -euo pipefail
tools=${QV_TOOLS:-${SLURM_SUBMIT_DIR:-.}/tools/collection}
exec "$tools/merge-task.sh" "${1:?usage: sbatch --array=0-N%M quorvalen.sbatch MANIFEST [COUNT [OPTION...]]}" \
  "$SLURM_ARRAY_TASK_ID" "${@:2}"
