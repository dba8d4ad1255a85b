#!/usr/bin/env bash
# Renders throughput against size from the benchmark's CSV as a PNG.
#   bench/plot.sh CSV [PNG]     (default PNG: docs/throughput.png)
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
csv=$1
png=${2:-docs/throughput.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One data file per type and variant, all-threads runs only.
types=(real32 real64 uint16)
variants=$(awk -F, 'NR > 1 && $3 == "all" {print $4}' "$csv" | sort -u)
for t in "${types[@]}"; do
  for v in $variants; do
    awk -F, -v t="$t" -v v="$v" 'NR > 1 && $1 == t && $3 == "all" && $4 == v {print $2, $5}' \
      "$csv" > "$work/$t-$v.dat"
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
