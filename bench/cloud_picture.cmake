# bench_cloud_picture: one 1024 x 1024 cloud layer picture beside the plain
# transcription of its steps over the reference noise (tests/), and the
# picture's peak memory.
tavrin_add_bench(bench_cloud_picture LIBS tavrin_graphics_passes)
