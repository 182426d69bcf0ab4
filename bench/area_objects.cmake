# bench_area_objects: the object walk of 64 areas of 200 objects of 3 parts
# beside a plain loop issuing the same calls, and the translucent sort of
# 2,000 records beside std::sort by farthest distance.
tavrin_add_bench(bench_area_objects LIBS tavrin_graphics_passes)
