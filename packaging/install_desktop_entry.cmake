# Run by `cmake --install`: writes the desktop entry under the prefix given to
# the install (DESTDIR included), with Exec naming the installed binary.
# Takes tamzo_entry_template, tamzo_entry_name, tamzo_entry_bindir and
# tamzo_entry_datadir from the install rule.

function(tamzo_under_prefix folder out)
  if(IS_ABSOLUTE "${folder}")
    set(${out} "${folder}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${folder}" PARENT_SCOPE)
  endif()
endfunction()

tamzo_under_prefix("${tamzo_entry_bindir}" bindir)
tamzo_under_prefix("${tamzo_entry_datadir}" datadir)
set(program "${bindir}/tamzo-desktop")

# A backslash, a % or a control character in the path would leave a binary
# that launchers cannot find from the entry: CMake installs to a path with a
# backslash as if it were a folder separator, and GLib looks for the program
# before it undoes the doubled %.
if(program MATCHES "[\\%\n\r\t]")
  message(FATAL_ERROR "the install path holds a backslash, a % or a control character: ${program}")
endif()
# Exec is a command line: a path with a character that the launcher would
# take as syntax goes in double quotes, with ", ` and $ escaped inside (the
# escaping backslash itself doubled, as in every value of the entry).
set(exec "${program}")
if(exec MATCHES "[ \"'><~|&;$*?#()`]")
  string(REGEX REPLACE "([\"`$])" "\\\\\\\\\\1" exec "${exec}")
  set(exec "\"${exec}\"")
endif()

set(TAMZO_ENTRY_EXEC "${exec}")
set(entry "${datadir}/applications/${tamzo_entry_name}")
message(STATUS "Installing: $ENV{DESTDIR}${entry}")
configure_file("${tamzo_entry_template}" "$ENV{DESTDIR}${entry}" @ONLY)
# As CMake's own rules do, the manifest lists the path without DESTDIR.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
