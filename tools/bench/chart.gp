# Cost per object against scan size, the product beside its I/O floor,
# log off and on. gnuplot -e "csv='bench.csv'; png='bench.png'" chart.gp
set terminal pngcairo size 900,540 font ",11"
set output png
set datafile separator ","
set title "dorsk.dll: WriteArScanResult against its I/O floor (median per size)"
set xlabel "objects in the scan"
set ylabel "microseconds per object"
set logscale x
set xrange [500:200000]
set yrange [0:*]
set key outside right top
set grid ytics
set style data linespoints
# Rows come in pairs per size: log off, then log on.
plot csv using 1:7 skip 1 every 2::0 title "product, log off" lw 2 pt 7 lc rgb "#1f77b4", \
     csv using 1:8 skip 1 every 2::0 title "floor, log off" lw 2 pt 6 dt 2 lc rgb "#1f77b4", \
     csv using 1:7 skip 1 every 2::1 title "product, log on" lw 2 pt 5 lc rgb "#d62728", \
     csv using 1:8 skip 1 every 2::1 title "floor, log on" lw 2 pt 4 dt 2 lc rgb "#d62728"
