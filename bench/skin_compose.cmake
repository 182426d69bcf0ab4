# bench_skin_compose: the skin composition's layer drawing beside a plain
# per-pixel loop of the same formula.
tavrin_add_bench(bench_skin_compose LIBS tavrin_inventory)
