# A frame of n batches at 640x480 (awk -v n=N -f quads.awk): quads of 2 to
# 41 pixels a side, each its own colour, at places that a fixed sequence
# picks; read back half way (capture mid) and at the end (capture final).
BEGIN {
    print "size 640 480"; print "x_viewport 0 0 640 480"; print "x_projmatrix 0"
    print "x_projection 90 1 100"; print "x_clear 1 1 0 0 0"
    s = 12345
    for (i = 1; i <= n; i++) {
        s = (s * 1103515245 + 12345) % 2147483648; x = -2 + (s % 3800) / 1000
        s = (s * 1103515245 + 12345) % 2147483648; y = -2 + (s % 3800) / 1000
        s = (s * 1103515245 + 12345) % 2147483648; d = 0.0125 + (s % 240) / 1000
        r = (i % 7) / 6; g = (i % 11) / 10; b = (i % 13) / 12
        printf "x_begin X_QUADS\n"
        printf "x_vx %g %g 2 0 %g %g %g 1 0 0 0 0 0 0\n", x, y, r, g, b
        printf "x_vx %g %g 2 0 %g %g %g 1 0 0 0 0 0 0\n", x + d, y, r, g, b
        printf "x_vx %g %g 2 0 %g %g %g 1 0 0 0 0 0 0\n", x + d, y + d, r, g, b
        printf "x_vx %g %g 2 0 %g %g %g 1 0 0 0 0 0 0\n", x, y + d, r, g, b
        print "x_end"
        if (i == n / 2) print "capture mid"
    }
    print "capture final"; print "x_finish"
}
