#!/usr/bin/env bash
# How long a host takes to write one record into the dealer's message file: from the first write
# system call of a record until its last, as the dealer's reads could meet them. Measured with
# strace (only the file calls are stopped for) on two hosts against a running dealer:
#   - DOSPEER under DOSBox at a low speed (cycles=fixed CYCLES), writing each record one field
#     at a time (WRITES FIELDS: a move and a write per field), COUNT commands in bursts;
#   - kavsim's bot (one write per record), one game.
# Usage: scripts/record_gap_perf.sh [CYCLES] [COUNT]   (default 1000 cycles, 200 commands)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dosbox_conf.sh
cycles="${1:-1000}"
count="${2:-200}"

bash scripts/setup.sh strace
bash scripts/dosbox_setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target veldra kavsim perf_host dospeer >/dev/null
bin=build/default
[ -f "$bin/tools/dospeer/DOSPEER.COM" ] || { echo "DOSPEER.COM was not built (is bcc there?)"; exit 1; }

dir=$(mktemp -d)
dealer=""
cleanup() {
  [ -n "$dealer" ] && kill "$dealer" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

# Reads strace -f -ttt -y output; prints the records written into FILE: their number, the writes
# per record, and the span from a record's first write to its last (one open of the file each).
gaps() {  # TRACE FILE
  awk -v file="$2" '
    index($0, file) == 0 { next }
    {
      if (match($0, /(write|pwrite64)\([0-9]+</)) {
        key = $1 " " substr($0, RSTART, RLENGTH)
        sub(/(write|pwrite64)\(/, "", key)
        if (!(key in first)) first[key] = $2
        last[key] = $2; count[key]++
      } else if (match($0, /close\([0-9]+</)) {
        key = $1 " " substr($0, RSTART, RLENGTH)
        sub(/close\(/, "", key)
        if (key in first) {
          printf "%.0f %d\n", 1e6 * (last[key] - first[key]), count[key]
          delete first[key]; delete last[key]; delete count[key]
        }
      }
    }' "$1" | sort -n | awk '
    { span[NR] = $1; writes += $2 }
    END {
      if (NR == 0) { print "  no record written"; exit }
      p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
      printf "  %d records, %.1f writes each; first to last write of a record: p50 %d us, p99 %d us, max %d us\n",
        NR, writes / NR, span[int((NR + 1) / 2)], span[p99], span[NR]
    }'
}

"$bin/perf_host" init "$dir" 8
"$bin/veldra" "$dir" 1 </dev/null >"$dir/dealer.log" 2>&1 &
dealer=$!
sleep 2
cp "$bin/tools/dospeer/DOSPEER.COM" "$dir/"
bursts=$(( (count + 19) / 20 ))
{
  echo "LOGON 2 Dos"
  echo "WRITES FIELDS"
  for _ in $(seq "$bursts"); do
    echo "BURST 2 20 10 29 BET #"
    echo "COUNT 2 60 20 your bet will now be"
  done
  echo "LOGOFF 2"
} >"$dir/SCRIPT.TXT"
dosbox_conf "$dir" "fixed $cycles" normal >"$dir/DOSBOX.CNF"
HOME="$dir" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
  strace -f --seccomp-bpf -ttt -y -e trace=openat,write,pwrite64,close -e signal=none \
  -o "$dir/dosbox.trace" dosbox -conf "$dir/DOSBOX.CNF" -exit </dev/null >"$dir/dosbox.out" 2>&1
echo "DOSPEER under DOSBox (cycles=fixed $cycles), writing field by field ($(grep -c '^END 0' "$dir/DOSPEER.LOG" || true) clean end):"
gaps "$dir/dosbox.trace" "MSG00001.TCH"
grep -q "no whole record" "$dir/dealer.log" && echo "  the dealer dropped records:" && grep "no whole record" "$dir/dealer.log"

strace -f --seccomp-bpf -ttt -y -e trace=openat,write,pwrite64,close -e signal=none \
  -o "$dir/kavsim.trace" "$bin/kavsim" bot "$dir" --node 3 --name Bot --games 1 --seed 7 \
  </dev/null >"$dir/kavsim.out" 2>&1
echo "kavsim bot, one game:"
gaps "$dir/kavsim.trace" "MSG00001.TCH"
