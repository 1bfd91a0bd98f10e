#!/usr/bin/env bash
# merge-task.sh MANIFEST [INDEX [COUNT [OPTION...]]]
#
# One task of a collection: merges the work spaces of lines INDEX*COUNT+1 to
# (INDEX+1)*COUNT of MANIFEST (one work-space path a line; empty lines and
# lines starting with # count as lines but name nothing), one after another
# in one quorvalen run, with the OPTIONs given. INDEX is that of a Slurm job
# array's task ($SLURM_ARRAY_TASK_ID) or of a Kubernetes indexed job's pod
# ($JOB_COMPLETION_INDEX) when left out or "-"; COUNT is 1 unless given.
#
# The paths go to quorvalen on its standard input (--from -): they are data,
# never part of a shell command. Its JSON Lines go to standard output, or with
# QV_RESULTS set to QV_RESULTS/task-INDEX.jsonl (written whole, then moved
# into place, so a task killed part way leaves none). QUORVALEN names the
# program (default: quorvalen on PATH). The exit status is quorvalen's: 0 all
# merged, 1 a work space needs a look (another run held it, an error line,
# names left out), 2 a path of the task that names nothing; 0 for a task
# whose lines name no work space.
set -euo pipefail

manifest=${1:?usage: merge-task.sh MANIFEST [INDEX [COUNT [OPTION...]]]}
index=${2:--}
count=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
if [ "$index" = - ]; then index=${SLURM_ARRAY_TASK_ID:-${JOB_COMPLETION_INDEX:?no INDEX, SLURM_ARRAY_TASK_ID or JOB_COMPLETION_INDEX}}; fi
[[ $index =~ ^[0-9]+$ && $count =~ ^[1-9][0-9]*$ ]] || { echo "merge-task.sh: INDEX and COUNT are numbers" >&2; exit 2; }
quorvalen=${QUORVALEN:-quorvalen}

first=$(( index * count + 1 ))
last=$(( first + count - 1 ))
lines=$(sed -n "${first},${last}p" -- "$manifest")
if ! grep -qv -e '^#' -e '^[[:space:]]*$' <<<"$lines"; then
  exit 0
fi
if [ -z "${QV_RESULTS:-}" ]; then
  exec "$quorvalen" --quiet --json "$@" --from - <<<"$lines"
fi
mkdir -p -- "$QV_RESULTS"
results=$QV_RESULTS/task-$index.jsonl
status=0
"$quorvalen" --quiet --json "$@" --from - <<<"$lines" >"$results.part" || status=$?
mv -f -- "$results.part" "$results"
exit $status
