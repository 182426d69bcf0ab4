# Build steps for the program's packed resources.
#
# tavrin_pack_resource(<output> <input> <record size> <method 0|1>)
#   Packs <input> (a whole number of records) into a resource payload at
#   <output> with the tavrin_pack_resource tool.
#
# tavrin_embed_resources(<target> <id> <payload file> [<id> <payload file>]...)
#   Turns the payload files into a generated source of <target> that registers
#   each one under its number while the program starts (see
#   foundation/compression/program_resources.h). The source is added to the
#   target itself, not to a library, so the linker always keeps it.

set(TAVRIN_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_resources_script.cmake CACHE INTERNAL "")

function(tavrin_pack_resource output input record_size method)
  add_custom_command(
    OUTPUT ${output}
    COMMAND tavrin_pack_resource ${input} ${record_size} ${method} ${output}
    DEPENDS tavrin_pack_resource ${input}
    COMMENT "Packing resource ${output}"
    VERBATIM)
endfunction()

function(tavrin_embed_resources target)
  set(pairs ${ARGN})
  list(LENGTH pairs n)
  math(EXPR odd "${n} % 2")
  if(n EQUAL 0 OR odd)
    message(FATAL_ERROR "tavrin_embed_resources: expected <id> <file> pairs")
  endif()
  set(files)
  set(i 0)
  while(i LESS n)
    math(EXPR j "${i} + 1")
    list(GET pairs ${j} file)
    list(APPEND files ${file})
    math(EXPR i "${i} + 2")
  endwhile()
  string(REPLACE ";" "|" encoded "${pairs}")
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated} -DPAIRS=${encoded} -P ${TAVRIN_EMBED_SCRIPT}
    DEPENDS ${files} ${TAVRIN_EMBED_SCRIPT}
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  target_link_libraries(${target} PRIVATE tavrin_compression)
endfunction()
