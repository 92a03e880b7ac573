# The paired ratios of each scan and log setting: current/previous release
# and current/floor, the median of the rounds with its quartiles.
#   gnuplot -e "csv='bench.csv'; png='bench.png'" chart.gp
set terminal pngcairo size 900,540 font ",11"
set output png
set datafile separator ","
set title "dorsk.dll: the current DLL against the previous release and against its I/O floor"
set ylabel "time ratio (median of the paired rounds, quartiles)"
set style data histograms
set style histogram errorbars gap 2 lw 1
set style fill solid 0.75 border -1
set yrange [0:*]
set grid ytics
set key top left
set bmargin 4
# A ratio of 1: as fast as what it is compared with.
set arrow from graph 0, first 1 to graph 1, first 1 nohead dt 2 lc rgb "#404040"
label(objects, log) = sprintf("%s objects\nlog %s", objects, log)
plot csv using 7:8:9:xtic(label(stringcolumn(1), stringcolumn(2))) skip 1 title "current/previous" lc rgb "#d62728", \
     csv using 10:11:12 skip 1 title "current/floor" lc rgb "#1f77b4"
