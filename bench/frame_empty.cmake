# The plain GL loop of the reference calls GL itself, through libepoxy.
find_package(PkgConfig REQUIRED)
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
tavrin_add_bench(bench_frame_empty LIBS tavrin_graphics tavrin_graphics_gl tavrin_platform_gl tavrin_winsys PkgConfig::EPOXY)
