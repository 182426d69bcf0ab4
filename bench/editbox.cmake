# bench_editbox: one key (type, Enter, paste of 100 lines, undo/redo) on a
# 100,000-line editbox with its undo step, beside the same edits on a
# std::vector<std::u16string> that keeps a full copy per step; the memory
# of 64 steps is reported against the text's size.
tavrin_add_bench(bench_editbox LIBS tavrin_gui tavrin_pinned_fonts)
