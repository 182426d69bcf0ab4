# bench_mesh_model: loading and saving a 640,000-triangle skinned container
# through the editable mesh model and pushing 64 undo snapshots of it,
# beside a plain deep copy of the model image.
tavrin_add_bench(bench_mesh_model LIBS tavrin_mesh_model)
