# bench_crypto: our hashes, checksum and AES beside OpenSSL's and zlib's.
# bench_crypto_portable runs the same binary with OPENSSL_ia32cap=0, which
# turns off OpenSSL's SIMD, SHA and AES-NI paths (its plain x86-64 code runs),
# and TAVRIN_CRYPTO_PORTABLE=1, which does the same for ours.
find_package(OpenSSL REQUIRED)
find_package(ZLIB REQUIRED)
tavrin_add_bench(bench_crypto LIBS tavrin_crypto OpenSSL::Crypto ZLIB::ZLIB)
file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/bench_crypto_portable
     CONTENT "#!/bin/sh\nOPENSSL_ia32cap=0 TAVRIN_CRYPTO_PORTABLE=1 exec \"$(dirname \"$0\")/bench_crypto\" \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
