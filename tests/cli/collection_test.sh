#!/usr/bin/env bash
# The job scripts of tools/collection with the engines archives run them on,
# on 40 work spaces made here, every merged file checked against the clean
# capture it must equal:
#   - GNU parallel (merge-parallel.sh, 8 jobs): one job killed part way, the
#     run resumed with the same joblog (--resume-failed) runs it alone again;
#     two runs at once over the same list never merge a work space together
#     (the later one is refused or merges it again after), and leave every
#     work space whole;
#   - Slurm (quorvalen.sbatch, --array=0-N%8): on a single-node cluster this
#     test starts (munged, slurmctld and slurmd on localhost, as root), else
#     each task run with SLURM_ARRAY_TASK_ID set as Slurm would (the note
#     says which);
#   - a Kubernetes indexed job: its manifest read with Python's yaml, and its
#     command run with JOB_COMPLETION_INDEX set as the job controller sets
#     it (there is no cluster here).
#
#   collection_test.sh QUORVALEN TOOLS
#
# Exit status 77 (skipped) without GNU parallel.
set -u

if [ $# -lt 2 ]; then
  echo "usage: $0 QUORVALEN TOOLS" >&2
  exit 2
fi
QUORVALEN=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
TOOLS=$(cd "$2" && pwd)
command -v parallel >/dev/null || { echo "skipped: GNU parallel is not installed (scripts/setup.sh)" >&2; exit 77; }
# shellcheck source=checks.sh
. "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

tmp=$(mktemp -d)
DAEMONS=()
# The daemons this test started, ended by their ids, the node's first.
cleanup() {
  local pid i
  for ((i = ${#DAEMONS[@]} - 1; i >= 0; i--)); do kill "${DAEMONS[i]}" 2>/dev/null; done
  for pid in "${DAEMONS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  [ -n "${QV_KEEP_TEST_FILES:-}" ] || rm -rf "$tmp"
}
trap cleanup EXIT
export QUORVALEN

# 40 work spaces of three captures of two takes, noise that the generator
# damages in b and c, never at the same place: the vote gives capture a's
# bytes. The
# seventh also holds a large take (sparse, silent: quick to make, slow
# enough to be caught part way).
coll=$tmp/collection
python3 - "$coll" <<'PY'
import os, random, struct, sys
root = sys.argv[1]
def wav(samples):
    data = struct.pack("<%dh" % len(samples), *samples)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" +
            b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) +
            b"data" + struct.pack("<I", len(data)) + data)
for n in range(1, 41):
    rng = random.Random(n)
    for take in ("take1.wav", "take2.wav"):
        clean = [rng.randint(-20000, 20000) for _ in range(2 * 22050)]
        for letter, damaged, parity in (("a", 0, 0), ("b", 50, 0), ("c", 50, 1)):
            samples = list(clean)
            for _ in range(damaged):  # b's at even samples, c's at odd: never both at one
                samples[2 * rng.randrange(len(samples) // 2) + parity] ^= 0x155
            folder = os.path.join(root, "ws%02d" % n, letter)
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, take), "wb") as f:
                f.write(wav(samples))
big = 400 << 20
for letter in "abc":
    with open(os.path.join(root, "ws07", letter, "big.wav"), "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + big) + b"WAVE" +
                b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) +
                b"data" + struct.pack("<I", big))
        f.truncate(44 + big)
PY
manifest=$tmp/manifest.txt
{
  echo "# the collection, one work space a line"
  for n in $(seq -f '%02g' 1 40); do
    echo "$coll/ws$n"
    [ "$n" = 20 ] && echo
  done
} >"$manifest"

# Every work space merged whole: each take equals its capture a, summary.txt
# holds a line per take, nothing else is left.
check_collection() {
  local what=$1 ws name wrong=""
  for ws in "$coll"/ws*; do
    for name in $(cd "$ws/a" && ls); do
      cmp -s "$ws/a/$name" "$ws/$name" || wrong+=" $ws/$name"
    done
    [ "$(tr -d '\r' <"$ws/summary.txt" 2>/dev/null | grep -c ': NG=')" = "$(ls "$ws/a" | wc -l)" ] || wrong+=" $ws/summary.txt"
  done
  check "$what: every merged file whole and right, every summary.txt" "" "$wrong"
  check "$what: no temporary or lock file left" "" "$(find "$coll" -name '.quorvalen*')"
}
reset_collection() { rm -f "$coll"/ws*/*.wav "$coll"/ws*/summary.txt; }

# --- GNU parallel ------------------------------------------------------------------

# One job killed part way (the large take's, by SIGTERM as a machine going
# down sends it): parallel records its failure; the same command with the
# same joblog runs that job again, and no other.
joblog=$tmp/joblog
QV_JOBS=8 "$TOOLS/merge-parallel.sh" "$manifest" "$joblog" >"$tmp/first.jsonl" 2>"$tmp/first.err" &
runner=$!
victim=""
for _ in $(seq 600); do
  victim=$(find "$coll/ws07" -maxdepth 1 -name '.quorvalen-*.tmp' -size +1M 2>/dev/null | sed -n 's/.*\.quorvalen-\([0-9]*\)\.tmp$/\1/p' | head -n 1)
  [ -n "$victim" ] && break
  sleep 0.02
done
if [ -n "$victim" ]; then kill -TERM "$victim"; ok; else bad "parallel: the large take's job was caught part way"; fi
wait "$runner"
check "parallel, one job killed: parallel's status counts it" 1 "$?"
check "parallel, one job killed: the joblog holds every job" 40 "$(tail -n +2 "$joblog" | wc -l)"
check "parallel, one job killed: the killed one is the one that failed" "$coll/ws07" \
  "$(awk -F'\t' 'NR > 1 && ($7 != 0 || $8 != 0) {print $NF}' "$joblog" | sed 's/.* //')"
absent "parallel, one job killed: its large take was not merged" "$coll/ws07/big.wav"
QV_JOBS=8 "$TOOLS/merge-parallel.sh" "$manifest" "$joblog" >"$tmp/resumed.jsonl" 2>"$tmp/resumed.err"
check "parallel, resumed: exit status" 0 "$?"
check "parallel, resumed: only the failed job ran again" "$coll/ws07/" \
  "$(python3 -c 'import json, sys
print(" ".join(sorted({json.loads(l)["workspace"] for l in open(sys.argv[1])})))' "$tmp/resumed.jsonl")"
check "parallel, resumed: it succeeded" "0" \
  "$(python3 -c 'import json, sys
print(" ".join(str(o["status"]) for o in map(json.loads, open(sys.argv[1])) if "status" in o))' "$tmp/resumed.jsonl")"
check_collection "parallel, killed and resumed"

# Two runs at once over the same list: each work space is merged by one of
# them at a time; the other either finds it held (status 1, the holder's
# process named) or merges it again after, to the same bytes.
reset_collection
for run in 1 2; do
  QV_JOBS=8 "$TOOLS/merge-parallel.sh" "$manifest" "$tmp/joblog-twice-$run" >"$tmp/twice-$run.jsonl" 2>/dev/null &
  eval "twice_$run=$!"
done
wait "$twice_1"
wait "$twice_2"
check "parallel twice at once: every work space accounted for twice, each end a merge or a refusal" "ok" \
  "$(python3 - "$tmp/twice-1.jsonl" "$tmp/twice-2.jsonl" <<'PY'
import collections, json, sys
ends = collections.Counter()
problems = []
for path in sys.argv[1:]:
    objects = [json.loads(l) for l in open(path)]
    busy = {o["workspace"] for o in objects if o.get("level") == "error" and "Another run" in o["message"]}
    for o in objects:
        if "status" not in o:
            continue
        ends[o["workspace"]] += 1
        if o["status"] == 1 and o["workspace"] not in busy:
            problems.append("%s: status 1 without the lock's message" % o["workspace"])
        if o["status"] not in (0, 1):
            problems.append("%s: status %d" % (o["workspace"], o["status"]))
if len(ends) != 40 or set(ends.values()) != {2}:
    problems.append("ends per work space: %r" % dict(ends))
print("\n".join(problems) or "ok")
PY
)"
check_collection "parallel twice at once"

# --- Slurm -------------------------------------------------------------------------

# A cluster of this machine alone: munged with its own key and socket, the
# controller and the node daemon on free ports of localhost, each array task
# started as soon as a slot is free (no batch scheduling delay: the tasks
# are short). False, with why_not set, where it cannot be had.
why_not=""
start_slurm() {
  [ "$(id -u)" = 0 ] || { why_not="not root"; return 1; }
  command -v slurmctld >/dev/null && command -v slurmd >/dev/null && command -v munged >/dev/null || {
    why_not="slurm-wlm or munge not installed"; return 1; }
  local s=$tmp/slurm host port
  host=$(hostname -s)
  port=$((20000 + RANDOM % 20000))
  mkdir -p "$s/munge" "$s/state" "$s/spool" "$s/log"
  dd if=/dev/urandom of="$s/munge/key" bs=1024 count=1 status=none
  chmod 700 "$s/munge"
  chmod 600 "$s/munge/key"
  munged --socket="$s/munge/sock" --key-file="$s/munge/key" --pid-file="$s/munge/pid" \
    --log-file="$s/munge/log" --seed-file="$s/munge/seed" --force 2>"$s/log/munged" || { why_not="munged did not start"; return 1; }
  for _ in $(seq 50); do [ -s "$s/munge/pid" ] && break; sleep 0.1; done
  DAEMONS+=("$(cat "$s/munge/pid")")
  cat >"$s/slurm.conf" <<CONF
ClusterName=quorvalen-test
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$port
SlurmdPort=$((port + 1))
AuthType=auth/munge
AuthInfo=socket=$s/munge/sock
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/ctld.pid
SlurmdPidFile=$s/d.pid
SlurmctldLogFile=$s/log/ctld.log
SlurmdLogFile=$s/log/d.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/builtin
SchedulerParameters=batch_sched_delay=0,sched_min_interval=0
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
MpiDefault=none
NodeName=$host NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=1000 State=UNKNOWN
PartitionName=debug Nodes=$host Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF=$s/slurm.conf
  slurmctld -f "$s/slurm.conf" 2>"$s/log/ctld.err" || { why_not="slurmctld did not start"; return 1; }
  sleep 0.5
  [ -s "$s/ctld.pid" ] && DAEMONS+=("$(cat "$s/ctld.pid")")
  slurmd -f "$s/slurm.conf" 2>"$s/log/d.err" || { why_not="slurmd did not start"; return 1; }
  sleep 0.5
  [ -s "$s/d.pid" ] && DAEMONS+=("$(cat "$s/d.pid")")
  for _ in $(seq 100); do
    [ "$(sinfo -h -N -o %t 2>/dev/null)" = idle ] && return 0
    sleep 0.2
  done
  why_not="the node never came up: $(tail -n 3 "$s/log/d.log" "$s/log/ctld.log" 2>/dev/null | tr '\n' ' ')"
  return 1
}

reset_collection
lines=$(wc -l <"$manifest")
export QV_TOOLS=$TOOLS QV_RESULTS=$tmp/slurm-results
if start_slurm; then
  echo "note: Slurm: the job array ran on a single-node cluster started by this test" >&2
  (cd "$tmp" && sbatch --wait --array="0-$((lines - 1))%8" --output="$tmp/slurm-%a.out" \
    "$TOOLS/quorvalen.sbatch" "$manifest" >"$tmp/sbatch.out" 2>&1)
  check "Slurm: the array's job ends well" 0 "$?"
else
  echo "note: Slurm: no cluster could be started here ($why_not): each task run with SLURM_ARRAY_TASK_ID set" >&2
  status=0
  for ((task = 0; task < lines; task++)); do
    SLURM_ARRAY_TASK_ID=$task bash "$TOOLS/quorvalen.sbatch" "$manifest" || status=1
  done
  check "Slurm, tasks by hand: each ends well" 0 "$status"
fi
check "Slurm: a result file per task that names a work space" 40 "$(ls "$QV_RESULTS" | grep -c '^task-[0-9]*\.jsonl$')"
check "Slurm: each task's work space, in manifest order" "$(grep "^/" "$manifest" | sed 's|$|/|')" \
  "$(for f in $(ls "$QV_RESULTS" | sort -t- -k2 -n); do python3 -c 'import json, sys
print(next(json.loads(l)["workspace"] for l in open(sys.argv[1])))' "$QV_RESULTS/$f"; done)"
check_collection "Slurm"
unset QV_RESULTS SLURM_CONF

# --- a Kubernetes indexed job ------------------------------------------------------

reset_collection
if python3 -c 'import yaml' 2>/dev/null; then
  check "Kubernetes: the job is indexed and runs merge-task.sh" "Indexed merge-task.sh" \
    "$(python3 -c 'import os, sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
spec = job["spec"]
print(spec["completionMode"], os.path.basename(spec["template"]["spec"]["containers"][0]["command"][0]))' \
      "$TOOLS/quorvalen-indexed-job.yaml")"
else
  echo "note: Kubernetes: Python's yaml is missing, the job's manifest is not read" >&2
fi
status=0
for index in 0 1 2 41; do
  JOB_COMPLETION_INDEX=$index QV_RESULTS=$tmp/k8s "$TOOLS/merge-task.sh" "$manifest" || status=1
done
check "Kubernetes: each index's pod ends well" 0 "$status"
check "Kubernetes: index 0 (the comment line) names nothing, 41 the last work space" "task-1.jsonl task-2.jsonl task-41.jsonl" \
  "$(ls "$tmp/k8s" | sort | tr '\n' ' ' | sed 's/ $//')"
for n in 01 02 40; do
  if cmp -s "$coll/ws$n/a/take1.wav" "$coll/ws$n/take1.wav"; then ok; else bad "Kubernetes: ws$n merged"; fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
