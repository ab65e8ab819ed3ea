# vandrel_windows_resources(TARGET DESCRIPTION [WINDOW]): gives a Windows program its
# icon, version and manifest (packaging/windows). WINDOW: the manifest also says the
# program is per-monitor DPI aware.
function(vandrel_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  cmake_parse_arguments(R "WINDOW" "" "" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/packaging/windows)
  set(VANDREL_EXE_NAME ${target})
  set(VANDREL_DESCRIPTION "${description}")
  set(VANDREL_VERSION_QUAD "${PROJECT_VERSION}.0")
  string(REPLACE "." "," VANDREL_VERSION_COMMAS "${PROJECT_VERSION},0")
  set(VANDREL_ICON ${PROJECT_SOURCE_DIR}/resources/vandrel.ico)
  set(VANDREL_DPI_SETTINGS "")
  if(R_WINDOW)
    set(VANDREL_DPI_SETTINGS
        "      <ws2005:dpiAware>true/pm</ws2005:dpiAware>\n      <ws2016:dpiAwareness>PerMonitorV2</ws2016:dpiAwareness>")
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources)
  set(VANDREL_MANIFEST ${out}.manifest)
  configure_file(${dir}/vandrel.manifest ${VANDREL_MANIFEST} @ONLY)
  configure_file(${dir}/vandrel.rc.in ${out}.rc @ONLY)
  target_sources(${target} PRIVATE ${out}.rc)
  set_source_files_properties(${out}.rc PROPERTIES OBJECT_DEPENDS
                              "${VANDREL_ICON};${VANDREL_MANIFEST}")
endfunction()
