# bench_bignum: our modular power beside GMP's mpz_powm at the login's key size.
find_library(GMP_LIBRARY gmp REQUIRED)
tavrin_add_bench(bench_bignum LIBS tavrin_crypto ${GMP_LIBRARY})
