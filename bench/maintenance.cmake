# bench_maintenance: 100,000 due containers deleted by the maintenance in
# 16 ms slices, beside one unsliced transaction deleting them.
tavrin_add_bench(bench_maintenance LIBS tavrin_server_world)
