include_guard(GLOBAL)

# sorvex_add_export_check(<plugin-target>)
# Adds a test that fails when the plug-in library exports anything besides its entry objects,
# records a needed library outside its row of cmake/PluginNeeds.cmake, or takes from the
# host a member that the host declarations define inline.
function(sorvex_add_export_check target)
  set(readelf ${CMAKE_READELF})
  if(NOT readelf)
    set(readelf readelf)
  endif()
  add_test(NAME export_check_${target}
    COMMAND ${CMAKE_COMMAND}
      -DLIBRARY=$<TARGET_FILE:${target}>
      -DNM=${CMAKE_NM}
      -DREADELF=${readelf}
      -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
