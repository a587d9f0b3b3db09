include_guard(GLOBAL)

# sorvex_add_export_check(<plugin-target>)
# Adds a test that fails when the plug-in library exports anything besides its entry objects
# and the symbols the toolchain itself defines.
function(sorvex_add_export_check target)
  add_test(NAME export_check_${target}
    COMMAND ${CMAKE_COMMAND}
      -DLIBRARY=$<TARGET_FILE:${target}>
      -DNM=${CMAKE_NM}
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
