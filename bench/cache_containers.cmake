# bench_cache_containers: storing containers in the client's cache beside
# ImageMagick's resize with libpng encodes (a picture's levels) and SQLite
# blob inserts (meshes). The references are linked here only.
find_package(PNG REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MAGICKCORE REQUIRED IMPORTED_TARGET MagickCore)
tavrin_add_bench(bench_cache_containers LIBS tavrin_client_core PNG::PNG SQLite::SQLite3 PkgConfig::MAGICKCORE)
