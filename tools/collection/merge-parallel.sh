#!/usr/bin/env bash
# merge-parallel.sh MANIFEST JOBLOG [OPTION...]
#
# Merges every work space of MANIFEST (one path a line; empty lines and lines
# starting with # passed over) with GNU parallel, one quorvalen run each,
# QV_JOBS at once (default 2: one disk's worth), on the machines of QV_HOSTS
# (parallel's -S: "4/host1,4/host2" over ssh, every machine seeing the same
# share under the same paths; default ":", this one). Each job's JSON Lines
# go to standard output, a job's lines together. JOBLOG records every job;
# run the script again with the same JOBLOG and it starts again only the
# jobs that failed or never ran (--resume-failed), so a run that was killed
# or stopped goes on where it was. parallel quotes each path it puts on the
# command line it gives the shell: a path is data. QUORVALEN names the
# program (default: quorvalen on PATH, on every machine). The exit status is
# parallel's: the number of jobs that failed (at most 101), 0 for none.
set -euo pipefail

manifest=${1:?usage: merge-parallel.sh MANIFEST JOBLOG [OPTION...]}
joblog=${2:?usage: merge-parallel.sh MANIFEST JOBLOG [OPTION...]}
shift 2
grep -v -e '^#' -e '^[[:space:]]*$' -- "$manifest" |
  parallel --will-cite --joblog "$joblog" --resume-failed -j "${QV_JOBS:-2}" -S "${QV_HOSTS:-:}" \
    "${QUORVALEN:-quorvalen}" --quiet --json "$@" {}
