# bench_rt_texture_build: a 2048 x 2048 sRGB texture converted and reduced
# to its whole mip chain, beside ImageMagick's box-filter halving chain of
# the same picture (the library is the reference here only).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAGICKCORE REQUIRED IMPORTED_TARGET MagickCore)
tavrin_add_bench(bench_rt_texture_build LIBS tavrin_graphics_rt PkgConfig::MAGICKCORE)
