# Compiler settings of the fuzzing build (-DSORVEX_FUZZ=ON): clang with libFuzzer's coverage
# instrumentation, AddressSanitizer and UndefinedBehaviorSanitizer on every library, so that
# the fuzz targets in fuzz/ see the plug-ins' and the host's branches.
if(NOT SORVEX_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "SORVEX_FUZZ needs clang (configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
# clang links the sanitizer runtimes into executables only: shared libraries leave their
# symbols undefined, which the host libraries' --no-undefined would refuse; the option given
# last wins.
string(APPEND CMAKE_CXX_CREATE_SHARED_LIBRARY " -Wl,-z,undefs")
