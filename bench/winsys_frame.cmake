# Pixman is the reference only: the program never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
tavrin_add_bench(bench_winsys_frame LIBS tavrin_winsys PkgConfig::PIXMAN)
