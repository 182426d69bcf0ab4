# libxml2's HTML parser is the reference here only: the program never links it.
find_package(LibXml2 REQUIRED)
tavrin_add_bench(bench_html_filter LIBS tavrin_web LibXml2::LibXml2)
