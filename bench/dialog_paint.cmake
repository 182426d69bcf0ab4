find_package(PkgConfig REQUIRED)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
tavrin_add_bench(bench_dialog_paint LIBS tavrin_gui tavrin_pinned_fonts PkgConfig::CAIRO)
