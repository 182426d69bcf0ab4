# bench_rt_rays: shadow and reflection rays of a 1,000-object scene through
# the tracer's structures beside Embree 3 on the same triangles.
find_package(embree 3 REQUIRED)
tavrin_add_bench(bench_rt_rays LIBS tavrin_graphics_rt embree)
