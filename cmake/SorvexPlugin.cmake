# Plug-in libraries export only their entry objects: everything else is hidden, so two
# plug-ins loaded in one process keep their own loggers and registers.
# spdlog comes from the host process (libsorvex links it): plug-ins compile against its
# headers without linking it.
function(sorvex_plugin_settings target)
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${target} PRIVATE
    $<TARGET_PROPERTY:spdlog::spdlog,INTERFACE_COMPILE_DEFINITIONS>)
  target_include_directories(${target} SYSTEM PRIVATE
    $<TARGET_PROPERTY:spdlog::spdlog,INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

set(SORVEX_PLUGIN_EXPORTS_MAP ${CMAKE_CURRENT_LIST_DIR}/PluginExports.map)

# sorvex_add_plugin(<target> <output-name> OBJECTS <object-library>...)
# Builds the shared plug-in library from object libraries compiled with sorvex_plugin_settings.
function(sorvex_add_plugin target output_name)
  cmake_parse_arguments(ARG "" "" "OBJECTS;LIBS" ${ARGN})
  add_library(${target} SHARED)
  foreach(obj IN LISTS ARG_OBJECTS)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${obj}>)
  endforeach()
  sorvex_plugin_settings(${target})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${output_name} PREFIX "lib")
  target_link_libraries(${target} PRIVATE sorvex dravel fmt::fmt ${ARG_LIBS})
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL)
  # Only the libraries the plug-in calls are recorded as needed (the HTTP plug-in, say, calls
  # nothing of fmt); export_check_<target> holds each plug-in to its list.
  target_link_options(${target} PRIVATE -Wl,--as-needed)
  # Hidden visibility does not reach standard-library templates instantiated over host types
  # (libstdc++ declares them default-visible); the version script keeps them local too.
  target_link_options(${target} PRIVATE -Wl,--version-script=${SORVEX_PLUGIN_EXPORTS_MAP})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SORVEX_PLUGIN_EXPORTS_MAP})
endfunction()
