find_package(Freetype REQUIRED)
tavrin_add_bench(bench_chat_text LIBS tavrin_chat tavrin_emoticon_sheet tavrin_pinned_fonts Freetype::Freetype)
target_compile_definitions(bench_chat_text PRIVATE TAVRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
