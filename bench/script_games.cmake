# bench_script_games: the puzzles a script asks for inside one instruction
# and a chess move computed on its own thread.
tavrin_add_bench(bench_script_games LIBS tavrin_script_machine)
