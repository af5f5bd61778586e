# Writes a library's pkg-config file at install time, for the prefix being
# installed to: PC_TEMPLATE (cmake/package.pc.in) into PC_OUTPUT, with the
# PC_* values the install rule sets (CMakeLists.txt, trevo_install_library).
set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
foreach(dir LIBDIR INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${PC_${dir}}")
    set(PC_${dir} "\${prefix}/${PC_${dir}}")
  endif()
endforeach()
if(PC_REQUIRES_PRIVATE)
  set(PC_REQUIRES_PRIVATE "Requires.private: ${PC_REQUIRES_PRIVATE}\n")
endif()
configure_file("${PC_TEMPLATE}" "${PC_OUTPUT}" @ONLY)
