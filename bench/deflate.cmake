find_package(ZLIB REQUIRED)
tavrin_add_bench(bench_deflate LIBS tavrin_compression ZLIB::ZLIB)
