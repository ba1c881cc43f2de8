# Draws the soak bench's samples (minute, resident MiB, descriptors, pipes,
# threads): gnuplot -e "samples='FILE'; out='PLOT.png'" bench/soak.gp
set terminal pngcairo size 1000,520 font "DejaVu Sans,10"
set output out
set title "Engine under the soak bench"
set xlabel "minutes"
set ylabel "resident memory (MiB)"
set y2label "descriptors, pipes held"
set ytics nomirror
set y2tics
set yrange [0:*]
set y2range [0:*]
set key below
set grid
plot samples using 1:2 with lines lw 2 title "resident memory (MiB)", \
     samples using 1:3 axes x1y2 with lines lw 2 title "open descriptors", \
     samples using 1:4 axes x1y2 with lines title "pipes held"
