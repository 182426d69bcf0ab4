# bench_wildcard: the chat-filter wildcard match beside the recursive form it
# replaces, on the pathological pattern and on ordinary chat lines.
tavrin_add_bench(bench_wildcard LIBS tavrin_foundation)
