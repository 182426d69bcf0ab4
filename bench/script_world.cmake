# bench_script_world: cast_ray through a full area beside a sweep over every
# triangle, clone_object of an object with 100 items, and store and fetch
# beside the plain row operations.
tavrin_add_bench(bench_script_world LIBS tavrin_script_machine)
