if(TAMZO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TAMZO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TAMZO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TAMZO_SANITIZE must be empty, address or thread")
endif()
if(TAMZO_FUZZ)
  # clang 14's -fsanitize=function emits prologue data that the assembler cannot
  # place in the split coroutine functions ("Cannot represent a difference
  # across sections"); every other UBSan check stays on.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
