# Writes OUTPUT: a C source that defines the build's time in seconds since
# 1970-01-01 UTC. The file is rewritten only when the second changed.
string(TIMESTAMP now "%s" UTC)
set(text "/* generated at build time */\nconst long long tavrin_build_time_stamp = ${now}LL;\n")
file(WRITE ${OUTPUT}.tmp "${text}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
