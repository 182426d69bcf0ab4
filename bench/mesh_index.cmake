# bench_mesh_index: indexing the geometry of a 320,000-triangle mesh (reading
# and triangulating its polygons, then the collision tree), ours beside the
# same tree built by sorting every node's bounds anew.
tavrin_add_bench(bench_mesh_index LIBS tavrin_server_world)
