# libjpeg-turbo is the reference here; the program links it for JPEG files only.
find_package(JPEG REQUIRED)
tavrin_add_bench(bench_webcam LIBS tavrin_webcam JPEG::JPEG)
