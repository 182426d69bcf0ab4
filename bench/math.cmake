# bench_math: the math library's hot routines beside Eigen's single-precision
# ones on the same data.
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
tavrin_add_bench(bench_math LIBS tavrin_geometry Eigen3::Eigen)
