# bench_move_jobs: checking and queueing scripts' move jobs beside the
# database writes of the same container and rows.
tavrin_add_bench(bench_move_jobs LIBS tavrin_script_machine)
