# Unity builds for the test executables whose files instantiate the same Asio
# coroutine, Beast and GoogleTest machinery over and over: compiled a few
# files to a unit, that work is done once per unit instead of once per file.
# Batches stay small enough that one compiler process keeps well under 2 GiB.
# TAMZO_UNITY=OFF compiles every file alone (to check that each file includes
# what it uses and that no two files of a target clash).
option(TAMZO_UNITY "Compile the core library, the gateway double and the Asio-heavy test executables a few files to a unit" ON)

# tamzo_unity(TARGET BATCH): TARGET's sources, BATCH files to a unit (0: all).
function(tamzo_unity target batch)
  if(TAMZO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    # GCC takes a type from a file's unnamed namespace, met in a unit that
    # includes that file, for a type shared between units, and warns of it.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()
