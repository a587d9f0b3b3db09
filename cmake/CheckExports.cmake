# cmake -DLIBRARY=<shared library> -DNM=<nm> -DREADELF=<readelf> -P CheckExports.cmake
cmake_minimum_required(VERSION 3.25)
# Checks how a plug-in library meets its host:
# - it exports its entry objects and nothing else (besides the toolchain's own symbols);
# - it records as needed only the libraries of its row in PluginNeeds.cmake;
# - it takes from the host no member that the host declarations define inline, since a host
#   has no reason to export those and the plug-in would then fail to load there.
if(NOT LIBRARY OR NOT EXISTS "${LIBRARY}")
  message(FATAL_ERROR "No library to check: '${LIBRARY}'")
endif()
if(NOT NM)
  set(NM nm)
endif()
if(NOT READELF)
  set(READELF readelf)
endif()

function(run_tool output)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE result ERROR_VARIABLE errors)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed: ${errors}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

set(failures "")

# --- Exported symbols -------------------------------------------------------------------
run_tool(symbols ${NM} -D --defined-only "${LIBRARY}")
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
if(NOT entries)
  string(APPEND failures "exports no entry object\n")
endif()
if(leaks)
  list(JOIN leaks "\n  " text)
  string(APPEND failures "exports symbols besides its entry objects:\n  ${text}\n")
endif()

# --- Needed libraries -------------------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/PluginNeeds.cmake)
get_filename_component(library_name "${LIBRARY}" NAME)
string(REGEX REPLACE "\\.so(\\..*)?$" "" library_key "${library_name}")
if(NOT DEFINED SORVEX_PLUGIN_NEEDS_${library_key})
  string(APPEND failures "has no list of allowed libraries in cmake/PluginNeeds.cmake (${library_key})\n")
else()
  list(JOIN SORVEX_PLUGIN_NEEDS_${library_key} "|" allowed)
  list(JOIN SORVEX_RUNTIME_NEEDS "|" runtimes)
  run_tool(dynamic ${READELF} -d "${LIBRARY}")
  string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed_lines "${dynamic}")
  set(unexpected "")
  set(needed "")
  foreach(line IN LISTS needed_lines)
    string(REGEX REPLACE ".*\\[(.*)\\]$" "\\1" soname "${line}")
    list(APPEND needed ${soname})
    if(soname MATCHES "^ld-linux")
      continue()
    endif()
    string(REGEX REPLACE "^lib(.*)\\.so(\\..*)?$" "\\1" stem "${soname}")
    if(NOT stem MATCHES "^(${allowed}|${runtimes})$")
      list(APPEND unexpected ${soname})
    endif()
  endforeach()
  if(unexpected)
    list(JOIN unexpected " " text)
    string(APPEND failures "needs libraries outside its list (${library_key}): ${text}\n")
  endif()
endif()

# --- Host members the declarations define inline ----------------------------------------
# Each library carries its own copy of these; a reference to the host's copy means a body
# left the declarations.
set(inline_patterns
  "sorvex::(Extractor|Writer|Protocol)Plugin::api\\("
  "dravel::DataType::(bitDepth|elementCount|primitiveType|bitCount|byteCount)\\("
  "dravel::StreamAccess::support\\("
  "dravel::ImageView::dimensionCount\\("
  "dravel::(Multi)?ImageViewProvider::"
  "dravel::(LutExtension|TilingInfoExtension|ViewOriginExtension)::cast\\("
  "dravel::RegionX<[^>]*>::(operator=|~RegionX)\\(")
# Interface classes and sorvex errors: constructors and destructors inline.
foreach(class IN ITEMS dravel::View dravel::ImageView dravel::MultiImageView dravel::Extension
                       dravel::ViewOriginExtension dravel::TilingInfoExtension dravel::Writer
                       sorvex::Plugin sorvex::FormatPlugin sorvex::ExtractorPlugin sorvex::WriterPlugin
                       sorvex::ProtocolPlugin sorvex::UnsupportedFormat sorvex::UnsupportedOperation
                       sorvex::EncodingError)
  string(REGEX REPLACE ".*::" "" short "${class}")
  list(APPEND inline_patterns "${class}::~?${short}\\(")
endforeach()
# dravel errors: destructors inline (constructors and what() are host bodies).
list(APPEND inline_patterns "dravel::(Error::~Error|InvalidArgument::~InvalidArgument)\\(")
# Classes whose virtual operations are all pure or inline have no home in the host: their
# virtual tables and type information are the library's own.
list(APPEND inline_patterns
  "(vtable|typeinfo|typeinfo name|VTT) for (sorvex::(Plugin|FormatPlugin|ExtractorPlugin|WriterPlugin|ProtocolPlugin|UnsupportedFormat|UnsupportedOperation|EncodingError)|dravel::(View|Extension|ViewOriginExtension|Writer|InvalidArgument))$")

run_tool(undefined ${NM} -D -C --undefined-only "${LIBRARY}")
# One list element per symbol: brackets and semicolons of demangled names would break the list.
string(REGEX REPLACE "[][;]" "_" undefined "${undefined}")
string(REPLACE "\n" ";" undefined_lines "${undefined}")
set(inline_refs "")
foreach(line IN LISTS undefined_lines)
  string(REGEX REPLACE "^ *[A-Za-z] " "" name "${line}")
  foreach(pattern IN LISTS inline_patterns)
    if(name MATCHES "${pattern}")
      list(APPEND inline_refs "${name}")
      break()
    endif()
  endforeach()
endforeach()
if(inline_refs)
  list(REMOVE_DUPLICATES inline_refs)
  list(JOIN inline_refs "\n  " text)
  string(APPEND failures "takes from the host members that the declarations define inline:\n  ${text}\n")
endif()

if(failures)
  message(FATAL_ERROR "${LIBRARY}:\n${failures}")
endif()
list(JOIN needed " " needed_text)
message(STATUS "${LIBRARY} exports only: ${entries}; needs: ${needed_text}")
