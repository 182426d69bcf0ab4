# bench_pick_click: one left click on a part of a 20,000-triangle mesh (the
# container read, its consistency check, triangulation and the ray tests),
# beside Embree 3 building and intersecting the same triangles
# (libembree-dev, a test package).
find_package(embree 3 REQUIRED)
tavrin_add_bench(bench_pick_click LIBS tavrin_scene_view embree)
