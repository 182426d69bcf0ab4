find_package(PNG REQUIRED)
# ImageMagick's library is the BMP reference here only: the program never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAGICKCORE REQUIRED IMPORTED_TARGET MagickCore)
# libtiff is the fax TIFF reference here only.
find_package(TIFF REQUIRED)
tavrin_add_bench(bench_images LIBS tavrin_images tavrin_server_world PNG::PNG PkgConfig::MAGICKCORE TIFF::TIFF)
