# bench_forum_search: the forum search over 100,000 messages beside SQLite
# scanning the same plain texts with instr (SQLite is the reference only).
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_forum_search LIBS tavrin_web SQLite::SQLite3)
