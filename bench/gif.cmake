# giflib is the reference here only: the program never links it.
find_library(GIFLIB_LIBRARY gif REQUIRED)
tavrin_add_bench(bench_gif LIBS tavrin_images ${GIFLIB_LIBRARY})
