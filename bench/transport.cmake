# bench_transport: our transport beside ENet (libenet-dev, benchmarks only).
find_library(ENET_LIBRARY enet REQUIRED)
tavrin_add_bench(bench_transport LIBS tavrin_transport ${ENET_LIBRARY})
