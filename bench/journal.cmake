# bench_journal: one channel-6 tick flushing 10,000 journal lines into LLG
# beside SQLite inserting the same 500-byte rows in one transaction.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_journal LIBS tavrin_server_core SQLite::SQLite3)
