#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Renders throughput against size from the benchmark's CSV output
# (lumbyte_bench --benchmark_out=CSV --benchmark_out_format=csv) as a PNG:
# the medians of the all-threads runs.
#   bench/plot.sh CSV [PNG]     (default PNG: docs/throughput.png)
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
csv=$1
png=${2:-docs/throughput.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# "type/variant/threads/n/real_time_median",...,bytes_per_second,... as
# "type variant threads n GB/s", then one data file per type and variant.
awk -F, '/^"/ && $1 ~ /_median"$/ {
  gsub(/"/, "", $1); split($1, p, "/"); print p[1], p[2], p[3], p[4], $6 / 1e9
}' "$csv" > "$work/medians"
types=(real32 real64 uint16)
variants=$(awk '$3 == "all" {print $2}' "$work/medians" | sort -u)
for t in "${types[@]}"; do
  for v in $variants; do
    awk -v t="$t" -v v="$v" '$1 == t && $2 == v && $3 == "all" && $4 >= 4096 {print $4, $5}' \
      "$work/medians" | sort -n > "$work/$t-$v.dat"
  done
done

{
  echo "set terminal pngcairo size 1500,450 font 'sans,10'"
  echo "set output '$png'"
  echo "set multiplot layout 1,3 title 'libktlumbyte throughput, all threads (bytes read + written per second)'"
  echo "set logscale x 2; set format x '2^{%L}'; set xlabel 'elements'"
  echo "set ylabel 'GB/s'; set key top left; set grid"
  for t in "${types[@]}"; do
    echo "set title '$t'"
    plot="plot"
    for v in $variants; do
      plot="$plot '$work/$t-$v.dat' using 1:2 with linespoints title '$v',"
    done
    echo "${plot%,}"
  done
  echo "unset multiplot"
} > "$work/plot.gp"
gnuplot "$work/plot.gp"
echo "wrote $png"
