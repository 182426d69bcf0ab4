# bench_light_table: 5,000 part lights inserted into the lights in view
# beside std::partial_sort of the same distances.
tavrin_add_bench(bench_light_table LIBS tavrin_scene_view)
