# bench_math: the math library's hot routines beside Eigen's single-precision
# ones on the same data.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
tavrin_add_bench(bench_math LIBS tavrin_geometry Eigen3::Eigen)
# Every loop starts on a 64-byte boundary, so that where the linker happens
# to place the timed loops of either side does not move the ratio.
target_compile_options(bench_math PRIVATE -falign-loops=64)
