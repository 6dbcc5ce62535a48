#!/usr/bin/env bash
# The whole zelvan-gwr run reading a CSV file or the same points as a
# GeoPackage, and writing no table, a CSV table or a GeoPackage layer
# (--out): wall seconds, peak memory and the size of the output, medians
# of RUNS runs, side by side. n points uniform in a 1000 by 1000 square
# (EPSG:32631), an intercept and two covariates, an adaptive bandwidth of
# 50 neighbours, no F tests.
#
# usage: bench/layers/run.sh [BUILD]   (default build)
# environment: ZELVAN_BENCH_LARGE=1 for n = 10^6 (default 10^5), or
# ZELVAN_N; ZELVAN_THREADS (default 4); ZELVAN_RUNS (default 3);
# ZELVAN_BENCH_DIR (data and outputs, default /tmp/zelvan-layers-bench).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/need" gdal-bin  # ogr2ogr makes the GeoPackage
n=${ZELVAN_N:-$([ "${ZELVAN_BENCH_LARGE:-}" = 1 ] && echo 1000000 || echo 100000)}
threads=${ZELVAN_THREADS:-4}
runs=${ZELVAN_RUNS:-3}
dir=${ZELVAN_BENCH_DIR:-/tmp/zelvan-layers-bench}
build=${1:-$root/build}
mkdir -p "$dir"
csv=$dir/data_$n.csv gpkg=$dir/data_$n.gpkg
[ -f "$csv" ] || awk -v n="$n" 'BEGIN {
  srand(20261224); print "id,y,x1,x2,east,north"
  for (i = 0; i < n; i++) {
    u = 1000 * rand(); v = 1000 * rand()
    for (k = 1; k <= 3; k++)
      g[k] = sqrt(-2 * log(1 - rand())) * cos(6.283185307179586 * rand())
    y = 1 + g[1] * (1 + u / 1000) + g[2] * (1 + v / 1000) + 0.5 * g[3]
    printf "%d,%.17g,%.17g,%.17g,%.17g,%.17g\n", i, y, g[1], g[2], u, v
  }
}' > "$csv"
[ -f "$gpkg" ] || ogr2ogr -f GPKG "$gpkg" "$csv" -nln obs -a_srs EPSG:32631 \
  -oo X_POSSIBLE_NAMES=east -oo Y_POSSIBLE_NAMES=north -oo AUTODETECT_TYPE=YES
model=(--y y --x x1,x2 --id id --neighbours 50 --no-f-tests
       --threads "$threads" --quiet)
median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
echo "n = $n, $threads threads, medians of $runs; $(uptime | sed 's/.*load/load/')"
printf '  %-10s %-10s %8s %9s %10s\n' input output "wall s" "peak MB" \
  "output MB"
for input in csv gpkg; do
  for out in none csv gpkg; do
    args=("${model[@]}")
    if [ "$input" = csv ]; then args+=(--coords east,north); file=$csv
    else file=$gpkg; fi
    [ "$out" != none ] && args+=(--out "$dir/out.$out")
    walls=() peaks=()
    for ((r = 0; r < runs; r++)); do
      /usr/bin/time -f '%e %M' -o "$dir/time" \
        "$build/gwr/zelvan-gwr" "$file" "${args[@]}" >/dev/null
      read -r w m < "$dir/time"
      walls+=("$w") peaks+=("$m")
    done
    size=-
    [ "$out" != none ] &&
      size=$(stat -c %s "$dir/out.$out" | awk '{printf "%.1f", $1 / 1e6}')
    printf '  %-10s %-10s %8s %9s %10s\n' "$input" "$out" \
      "$(printf '%s\n' "${walls[@]}" | median)" \
      "$(printf '%s\n' "${peaks[@]}" | median | awk '{printf "%.0f", $1 / 1024}')" \
      "$size"
  done
done
echo "after: $(uptime | sed 's/.*load/load/')"
