# bench_collision_build: the collision build of a 100,000-triangle mesh
# container beside the server mesh index's build of the same container.
tavrin_add_bench(bench_collision_build LIBS tavrin_scene_collision)
