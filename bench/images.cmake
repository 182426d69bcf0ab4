find_package(PNG REQUIRED)
tavrin_add_bench(bench_images LIBS tavrin_images tavrin_server_world PNG::PNG)
