# bench_script_builtins: one call of each shared service of the built-in
# bodies beside the database or relay-record reads it is made of.
tavrin_add_bench(bench_script_builtins LIBS tavrin_script_machine)
