# bench_avatar_key: avatar_key's search over 100,000 accounts (names of 3,
# 20 and 68 units and one exact match) beside the plain full-matrix scan.
tavrin_add_bench(bench_avatar_key LIBS tavrin_script_machine)
