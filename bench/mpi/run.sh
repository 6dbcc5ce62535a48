#!/usr/bin/env bash
# Opt-in benchmark of zelvan-gwr-mpi on this machine: ranks x threads
# against threads alone, n points uniform in the unit square, an intercept
# and three covariates, an adaptive bandwidth of 100 neighbours, the
# listwise file written. The MPI runs go in both forms: the halo form
# (each rank holds the observations around its fit points) and the whole
# form (every rank holds all). Checks that every run's listwise file
# equals the one-process file, and prints wall seconds, the peak memory of
# each process (rank 0 first) and, for the halo form, how many
# observations each rank held.
#
# usage: bench/mpi/run.sh [N ...]     (default N = 1000000)
# environment: ZELVAN_BUILD (default build), ZELVAN_BENCH_DIR (data and
# outputs, default /tmp/zelvan-mpi-bench), ZELVAN_CORES (default 4: each
# configuration uses that many cores in all), ZELVAN_ALONE (the thread
# counts of zelvan-gwr alone, default "1 2 CORES"), ZELVAN_FORMS (default
# "halo whole").
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
"$root/scripts/need" openmpi-bin libopenmpi-dev python3-numpy time
build=${ZELVAN_BUILD:-$root/build}
dir=${ZELVAN_BENCH_DIR:-/tmp/zelvan-mpi-bench}
cores=${ZELVAN_CORES:-4}
alone=${ZELVAN_ALONE:-1 2 $cores}
forms=${ZELVAN_FORMS:-halo whole}
one=$build/gwr/zelvan-gwr
many=$build/gwr/mpi/zelvan-gwr-mpi
[ -x "$one" ] && [ -x "$many" ] || {
  echo "build first: cmake -S . -B build && cmake --build build -j" >&2; exit 1; }
# Each rank's threads need cores of their own: no binding to one core.
mpirun=(mpirun --oversubscribe --bind-to none)
[ "$(id -u)" -eq 0 ] && mpirun+=(--allow-run-as-root)
mkdir -p "$dir"
model=(--y y --x x1,x2,x3 --coords u,v --neighbours 100 --quiet)

for n in "${@:-1000000}"; do
  data=$dir/data_$n.csv
  [ -f "$data" ] || /usr/bin/python3 "$root/bench/mpi/make_data.py" "$n" "$data"
  echo "n = $n, $cores cores in all"
  printf '  %-30s %8s   %s\n' "ranks x threads" "wall s" "peak MB per process (held)"
  ref=$dir/one_$n.csv
  for t in $(printf '%s\n' $alone | sort -nu); do
    out=$dir/lw.csv
    /usr/bin/time -o "$dir/time" -f '%e %M' "$one" "$data" "${model[@]}" \
      --threads "$t" --out "$out" >/dev/null
    read -r wall peak <"$dir/time"
    [ -f "$ref" ] || cp "$out" "$ref"
    cmp -s "$out" "$ref" || echo "  DIFFERENT OUTPUT"
    printf '  %-30s %8s   %s\n' "zelvan-gwr, 1 x $t" "$wall" "$((peak / 1024))"
  done
  for form in $forms; do
    for r in 1 2 "$cores"; do
      t=$((cores / r))
      [ "$form" = whole ] && [ "$r" -eq 1 ] && continue  # that is zelvan-gwr
      out=$dir/lw.csv
      rm -f "$dir"/rank.* "$dir/held"
      /usr/bin/time -o "$dir/time" -f '%e' "${mpirun[@]}" -n "$r" \
        sh -c 'exec /usr/bin/time -o "$0.$OMPI_COMM_WORLD_RANK" -f %M "$@"' \
        "$dir/rank" "$many" "$data" "${model[@]}" --threads "$t" --out "$out" \
        "--$([ "$form" = halo ] && echo halo || echo no-halo)" --test-holdings \
        >/dev/null 2>"$dir/held"
      read -r wall <"$dir/time"
      cmp -s "$out" "$ref" || echo "  DIFFERENT OUTPUT"
      peaks=$(for k in $(seq 0 $((r - 1))); do
                mb=$(($(cat "$dir/rank.$k") / 1024))
                held=$(sed -n "s/^zelvan-gwr-mpi: rank $k holds \([0-9]*\) of.*/\1/p" "$dir/held")
                echo "$mb ($held)"
              done | paste -sd' ')
      printf '  %-30s %8s   %s\n' "zelvan-gwr-mpi $form, $r x $t" "$wall" "$peaks"
    done
  done
done
