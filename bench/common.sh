# Shared by bench/compare and bench/sweep: builds the programs, makes inputs on a tmpfs (or in
# BENCH_DIR) and times commands. Sourced, not run.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
torvexa="$bench_root/build/bench/torvexa"
baseline="$bench_root/build/bench/bench/torvexa_baseline"
run_repeatedly="$bench_root/build/bench/bench/torvexa_run_repeatedly"
forced_mapping="$bench_root/build/bench/torvexa_forced_mapping"

build_programs() {
  (cd "$bench_root" && cmake --preset bench >/dev/null && cmake --build --preset bench >/dev/null)
}

# A scratch directory in BENCH_DIR, by default on a tmpfs, so that the disk does not decide the
# figures unless it is meant to.
make_workdir() {
  local base=${BENCH_DIR:-/dev/shm}
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  mktemp -d "$base/torvexa-bench.XXXXXX"
}

# make_input FILE MIB: random bytes, in the page cache afterwards.
make_input() {
  make_input_bytes "$1" "$(($2 * 1048576))"
}

# make_input_bytes FILE BYTES
make_input_bytes() {
  head -c "$2" /dev/urandom >"$1"
}

# The file system a directory is on, and the machine, for the heading of a table.
describe_machine() {
  echo "CPU: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores;" \
    "kernel $(uname -r); files on $(df --output=fstype "$1" | tail -n 1)."
}

# human_size BYTES: 0 B, 64 KiB, 1 MiB ...
human_size() {
  awk -v b="$1" 'BEGIN {
    if (b >= 1048576 && b % 1048576 == 0) printf "%d MiB", b / 1048576
    else if (b >= 1024 && b % 1024 == 0) printf "%d KiB", b / 1024
    else printf "%d B", b }'
}

# repeat_runs RUNS ARGS...: runs torvexa_run_repeatedly; sets micros (mean wall time of a run)
# and peak_kib (largest resident set of a run).
repeat_runs() {
  local result
  result=$("$run_repeatedly" "$@")
  micros=${result% *}
  peak_kib=${result#* }
}

# quartiles VALUE...: the lower quartile, the median and the upper quartile.
quartiles() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 }
    END { printf "%s %s %s\n", v[int((NR + 3) / 4)], v[int((NR + 1) / 2)], v[int((3 * NR + 3) / 4)] }'
}

# The two sets of a tr command that reverses the bits of every byte.
tr_sets() {
  local value bit reversed
  tr_from='' tr_to=''
  for ((value = 0; value < 256; value++)); do
    reversed=0
    for ((bit = 0; bit < 8; bit++)); do
      if (((value >> bit) & 1)); then ((reversed |= 1 << (7 - bit))); fi
    done
    tr_from+=$(printf '\\%03o' "$value")
    tr_to+=$(printf '\\%03o' "$reversed")
  done
}

# define_commands DIR: names and shell commands that turn DIR/in into DIR/out.
define_commands() {
  local dir=$1
  tr_sets
  command_names=(torvexa "dd bs=1M" "cat" "tr" "baseline")
  command_lines=(
    "'$torvexa' '$dir/in' '$dir/out' >/dev/null"
    "dd if='$dir/in' of='$dir/out' bs=1M status=none"
    "cat '$dir/in' >'$dir/out'"
    "LC_ALL=C tr '$tr_from' '$tr_to' <'$dir/in' >'$dir/out'"
    "'$baseline' '$dir/in' '$dir/out'"
  )
}

# time_once COMMAND: runs it and sets elapsed (seconds), peak_kib (largest resident set) and
# cpu_seconds (user and system time of the command and all it started).
time_once() {
  local memory start end
  memory=$(mktemp)
  start=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$memory" bash -c "$1"
  end=$EPOCHREALTIME
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  read -r peak_kib cpu_seconds <<<"$(tail -n 1 "$memory" | awk '{ printf "%s %.2f", $1, $2 + $3 }')"
  rm -f "$memory"
}

# median VALUE...: the middle value (the lower middle of an even count).
median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

require_tools() {
  local missing=()
  [ -x /usr/bin/time ] || missing+=(time)
  command -v awk >/dev/null || missing+=(gawk)
  if ((${#missing[@]})); then
    echo "missing: ${missing[*]}. On Debian: apt-get install ${missing[*]}" >&2
    exit 1
  fi
}
