# bench_frame_header: sealing and opening frame headers (ours beside OpenSSL's
# AES and zlib's Adler-32), and the net thread's receive path.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
tavrin_add_bench(bench_frame_header LIBS tavrin_transport OpenSSL::Crypto ZLIB::ZLIB)
