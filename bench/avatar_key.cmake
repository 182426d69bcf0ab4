# bench_avatar_key: avatar_key's search over 100,000 accounts (names of 3,
# 20 and 68 units and one exact match) beside the plain full-matrix scan, the
# time of each part of the spread walk, and say to 1024 sessions beside the
# chat relay's fan-out.
tavrin_add_bench(bench_avatar_key LIBS tavrin_script_machine)
