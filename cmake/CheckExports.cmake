# cmake -DLIBRARY=<shared library> -DNM=<nm> -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)
# Lists the dynamic symbols the library defines and fails on any that is neither an entry
# object nor a symbol of the toolchain (linker markers, sanitizer instrumentation).
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "No library to check: '${LIBRARY}'")
endif()
if(NOT NM)
  set(NM nm)
endif()

execute_process(COMMAND ${NM} -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()

set(entry_objects sorvex_extractor_plugin sorvex_writer_plugin sorvex_protocol_plugin)
set(runtime_symbols _init _fini __bss_start _edata _end __end__ __bss_end__ _bss_end__ __bss_start__)
# AddressSanitizer marks each exported global with an ODR indicator and registers globals.
set(runtime_patterns "^__odr_asan[._]" "^___?asan_")

string(REPLACE "\n" ";" lines "${symbols}")
set(leaks "")
set(entries "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  # "<address> <type> <name>"
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name IN_LIST entry_objects)
    list(APPEND entries ${name})
    continue()
  endif()
  if(name IN_LIST runtime_symbols)
    continue()
  endif()
  set(allowed FALSE)
  foreach(pattern IN LISTS runtime_patterns)
    if(name MATCHES "${pattern}")
      set(allowed TRUE)
    endif()
  endforeach()
  if(NOT allowed)
    list(APPEND leaks "${line}")
  endif()
endforeach()

# Type information of a host class belongs to libdravel or libsorvex, next to its out-of-line
# virtual function. A copy in the plug-in, even a local one, means a host class lost that
# function, and catching or casting across libraries then hinges on comparing type names.
execute_process(COMMAND ${NM} --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE all_symbols
  RESULT_VARIABLE result
  ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}: ${errors}")
endif()
# DW.ref.<typeinfo> is only the exception tables' pointer to the host's type information (a
# catch clause for a host error class), not a copy of it.
string(REGEX REPLACE "DW\\.ref\\._ZT[A-Za-z0-9_]*" "" all_symbols "${all_symbols}")
string(REGEX MATCHALL "_ZT[IVS]N6(dravel|sorvex)[A-Za-z0-9_]*" host_type_data "${all_symbols}")
if(host_type_data)
  list(REMOVE_DUPLICATES host_type_data)
  list(JOIN host_type_data "\n  " text)
  message(FATAL_ERROR "${LIBRARY} carries its own type information of host classes:\n  ${text}")
endif()

if(NOT entries)
  message(FATAL_ERROR "${LIBRARY} exports no entry object")
endif()
if(leaks)
  list(JOIN leaks "\n  " text)
  message(FATAL_ERROR "${LIBRARY} exports symbols besides its entry objects:\n  ${text}")
endif()
message(STATUS "${LIBRARY} exports only: ${entries}")
