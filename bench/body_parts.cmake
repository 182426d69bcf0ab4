# bench_body_parts: a female profile's first start with its thirteen default
# body parts, and the weld of a 48,000-point body beside std::sort of the
# same keys followed by a linear merge.
tavrin_add_bench(bench_body_parts LIBS tavrin_inventory tavrin_body_parts)
