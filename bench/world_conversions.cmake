# bench_world_conversions: converting the object containers of an older
# database, beside the plain rewrite of the same containers.
tavrin_add_bench(bench_world_conversions LIBS tavrin_server_world)
