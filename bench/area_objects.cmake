# bench_area_objects: the translucent sort of 2,000 records beside std::sort
# by farthest distance.
tavrin_add_bench(bench_area_objects LIBS tavrin_graphics_passes)
