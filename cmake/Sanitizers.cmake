# Sanitizer flags for the whole tree.
#
# TAMZO_FUZZ builds the libFuzzer targets, and it implies ASan + UBSan: one
# clang tree then serves both the unit tests under ASan + UBSan and the fuzz
# targets, so that tamzo_core is compiled once for both.
if(TAMZO_FUZZ)
  if(TAMZO_SANITIZE STREQUAL "")
    set(TAMZO_SANITIZE address)
  elseif(NOT TAMZO_SANITIZE STREQUAL "address")
    message(FATAL_ERROR "TAMZO_FUZZ goes with TAMZO_SANITIZE=address only")
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TAMZO_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
  endif()
endif()

if(TAMZO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14's -fsanitize=function emits prologue data that the assembler
    # cannot place in the split coroutine functions ("Cannot represent a
    # difference across sections"); every other UBSan check stays on.
    add_compile_options(-fno-sanitize=function)
  endif()
elseif(TAMZO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAMZO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAMZO_SANITIZE must be empty, address or thread")
endif()

# tamzo_fuzz_coverage(TARGET): libFuzzer's coverage in TARGET's objects, in a
# tree that builds the fuzz targets. Only the code that the fuzz targets run
# needs it (tamzo_core and the targets themselves): the test executables and
# their doubles, which share the tree, compile without it. Only the fuzz
# targets link libFuzzer's driver (-fsanitize=fuzzer).
function(tamzo_fuzz_coverage target)
  if(TAMZO_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()
