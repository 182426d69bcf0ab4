# bench_list: 100,000 items inserted into a listbox and sorted with the
# caller's comparator (a heap sort over the linked item strings), beside
# std::sort of the same keys in a vector.
tavrin_add_bench(bench_list LIBS tavrin_gui)
