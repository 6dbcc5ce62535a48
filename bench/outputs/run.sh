#!/usr/bin/env bash
# The whole zelvan-gwr run without outputs, with the listwise table (--out)
# and with the maps (--maps: 9 SVG files), on n points uniform in the unit
# square, an intercept and three covariates, an adaptive bandwidth of 100
# neighbours, no F tests: wall seconds, peak memory and the size of the
# output (the largest map for --maps), medians of RUNS runs, side by side.
#
# usage: bench/outputs/run.sh [BUILD ...]   (default build; several builds,
#   e.g. one of the commit before, run in turn on the same data)
# environment: ZELVAN_BENCH_LARGE=1 for n = 10^6 (default 10^5), or
# ZELVAN_N; ZELVAN_THREADS (default 15); ZELVAN_RUNS (default 3);
# ZELVAN_BENCH_DIR (data and outputs, default /tmp/zelvan-outputs-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
n=${ZELVAN_N:-$([ "${ZELVAN_BENCH_LARGE:-}" = 1 ] && echo 1000000 || echo 100000)}
threads=${ZELVAN_THREADS:-15}
runs=${ZELVAN_RUNS:-3}
dir=${ZELVAN_BENCH_DIR:-/tmp/zelvan-outputs-bench}
builds=("${@:-$root/build}")
mkdir -p "$dir"
data=$dir/data_$n.csv
# The data, from a fixed seed (y linear in the covariates with
# coefficients that vary over the square, plus noise).
[ -f "$data" ] || awk -v n="$n" 'BEGIN {
  srand(20260101); print "y,x1,x2,x3,u,v"
  for (i = 0; i < n; i++) {
    u = rand(); v = rand()
    for (k = 1; k <= 4; k++)
      g[k] = sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand())
    y = 1 + g[1] * (1 + u) - g[2] * (1 + v) + 0.5 * g[3] + 0.3 * g[4]
    printf "%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", y, g[1], g[2], g[3], u, v
  }
}' > "$data"
model=(--y y --x x1,x2,x3 --coords u,v --neighbours 100 --no-f-tests
       --threads "$threads" --quiet)
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "n = $n, $threads threads, medians of $runs; $(uptime | sed 's/.*load/load/')"
printf '  %-40s %-8s %8s %9s %10s %12s\n' build output "wall s" "peak MB" \
  "output MB" "largest MB"
for b in "${builds[@]}"; do
  for out in none listwise maps; do
    walls=() peaks=()
    for ((r = 0; r < runs; r++)); do
      extra=()
      rm -rf "$dir/maps"
      [ "$out" = listwise ] && extra=(--out "$dir/listwise.csv")
      [ "$out" = maps ] && extra=(--maps "$dir/maps")
      /usr/bin/time -f '%e %M' -o "$dir/time" \
        "$b/gwr/zelvan-gwr" "$data" "${model[@]}" "${extra[@]}" >/dev/null
      read -r w m < "$dir/time"
      walls+=("$w") peaks+=("$m")
    done
    size=- largest=-
    if [ "$out" = listwise ]; then
      size=$(stat -c %s "$dir/listwise.csv" | awk '{printf "%.1f", $1 / 1e6}')
    elif [ "$out" = maps ]; then
      size=$(cat "$dir"/maps/*.svg | wc -c | awk '{printf "%.1f", $1 / 1e6}')
      largest=$(stat -c %s "$dir"/maps/*.svg | sort -g | tail -1 |
        awk '{printf "%.2f", $1 / 1e6}')
    fi
    printf '  %-40s %-8s %8s %9.0f %10s %12s\n' "$b" "$out" \
      "$(printf '%s\n' "${walls[@]}" | median)" \
      "$(printf '%s\n' "${peaks[@]}" | median | awk '{print $1 / 1024}')" \
      "$size" "$largest"
  done
done
