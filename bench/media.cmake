# bench_media: a 10 s 1280 x 720 30 fps clip decoded by the media player to
# letterboxed RGBA frames beside the ffmpeg tool decoding the same file to raw
# RGBA into /dev/null, CPU time of all threads, with the ratio and the
# player's memory.
tavrin_add_bench(bench_media LIBS tavrin_media)
