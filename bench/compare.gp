# Chart for bench/compare.sh: compression ratio against compression speed (left) and
# against decompression speed (right), one point per tool setting, log-scale speed axes.
#
#   gnuplot -e "datafile='F'; outfile='compare.svg'; blocks=N; colours='1 2 2 ...';
#               markers='7 5 4 ...'; subtitle='...'" bench/compare.gp
#
# The data file holds one block per setting, blocks parted by two blank lines: a quoted
# legend entry, then "ratio <tab> compress MiB/s <tab> decompress MiB/s". Word i of
# colours (1 drovik, 2 xz, 3 zstd, 4 bzip2, 5 zpaq, 6 kanzi) and of markers (a gnuplot point
# type) style block i.
set terminal svg size 1320,560 dynamic noenhanced font 'Helvetica,13' background '#ffffff'
set output outfile
set datafile separator "\t"

set linetype 1 lc rgb '#d62728' ps 1.6
set linetype 2 lc rgb '#1f77b4' ps 1.4
set linetype 3 lc rgb '#2ca02c' ps 1.5
set linetype 4 lc rgb '#9467bd' ps 1.5
set linetype 5 lc rgb '#ff7f0e' ps 1.5
set linetype 6 lc rgb '#17becf' ps 1.5
colour(i) = int(word(colours, i))
marker(i) = int(word(markers, i))
set logscale x 10
set format x '%g'
set grid xtics ytics mxtics lc rgb '#dddddd'
set offsets graph 0.08, graph 0.08, graph 0.08, graph 0.08
set ylabel 'compression ratio (bytes / compressed bytes)'
set border lc rgb '#444444'

set multiplot title subtitle font ',12'
set key at screen 0.985, 0.86 right top reverse Left box lc rgb '#bbbbbb' spacing 1.3 width 1

set origin 0.0, 0.0
set size 0.405, 0.95
set xlabel 'compression speed, MiB/s (log scale)'
plot for [i = 1:blocks] datafile index (i - 1) using 2:1 with points lt colour(i) pt marker(i) notitle

set origin 0.405, 0.0
set size 0.405, 0.95
set xlabel 'decompression speed, MiB/s (log scale)'
plot for [i = 1:blocks] datafile index (i - 1) using 3:1 with points lt colour(i) pt marker(i) title columnheader(1)

unset multiplot
