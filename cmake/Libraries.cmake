# tamzo_library(NAME [PCH] [DEPENDS library...]): the static library of one
# layer of src/, linked to the layers it may use and to nothing above them.
# Which layer may include which is checked at build time by
# scripts/check_layers.py (the tamzo_layers target): a file that includes
# against the arrows fails the build, whatever the linker would have said.
# PCH: the library compiles with the core's precompiled headers, built once by
# tamzo_runtime and reused (every such library compiles with the same flags).
function(tamzo_library name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "PCH" "" "DEPENDS")
  add_library(${name} STATIC)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  tamzo_fuzz_coverage(${name})
  if(ARG_PCH AND TAMZO_PCH)
    if(name STREQUAL "tamzo_runtime")
      target_precompile_headers(${name} PRIVATE ${tamzo_pch_core_headers})
    else()
      target_precompile_headers(${name} REUSE_FROM tamzo_runtime)
    endif()
  endif()
endfunction()
