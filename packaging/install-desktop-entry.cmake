# Runs at install time, so the entry's Exec names the bundle where it really lands: the prefix is
# known only now (cmake --install --prefix, CPack). DESTDIR stays out of the text and goes in front
# of the destination only, as file(INSTALL) does.
#
# In: KORVANTA_DESKTOP_TEMPLATE, KORVANTA_DESKTOP_WORK, KORVANTA_DESKTOP_FILE, KORVANTA_APPDIR,
#     KORVANTA_BINDIR, KORVANTA_DATADIR, KORVANTA_BUNDLE_NAME, KORVANTA_EXECUTABLE_NAME,
#     KORVANTA_PRODUCT_NAME, KORVANTA_IDENTIFIER, KORVANTA_URL_SCHEME, KORVANTA_LINK_NAME

function(korvanta_install_path out rel)
  if(IS_ABSOLUTE "${rel}")
    set(${out} "${rel}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${rel}" PARENT_SCOPE)
  endif()
endfunction()

function(korvanta_install_desktop_entry)
  korvanta_install_path(appdir "${KORVANTA_APPDIR}")
  korvanta_install_path(bindir "${KORVANTA_BINDIR}")
  korvanta_install_path(datadir "${KORVANTA_DATADIR}")
  set(exe "${appdir}/${KORVANTA_BUNDLE_NAME}/Contents/MacOS/${KORVANTA_EXECUTABLE_NAME}")
  cmake_path(NORMAL_PATH exe)

  # Desktop Entry quoting: a path with reserved characters goes in double quotes, where ", `, $ and
  # \ take a backslash; the string-value escape then doubles every backslash once more. A % is
  # always doubled so it cannot read as a field code.
  set(reserved " |\t|\n|\"|'|\\\\|>|<|~|\\||&|;|\\$|\\*|\\?|#|\\(|\\)|`")
  set(arg "${exe}")
  if(arg MATCHES "${reserved}")
    string(REPLACE "\\" "\\\\" arg "${arg}")
    string(REPLACE "\"" "\\\"" arg "${arg}")
    string(REPLACE "`" "\\`" arg "${arg}")
    string(REPLACE "$" "\\$" arg "${arg}")
    set(arg "\"${arg}\"")
    string(REPLACE "\\" "\\\\" arg "${arg}")
  endif()
  string(REPLACE "%" "%%" KORVANTA_DESKTOP_EXEC "${arg}")
  if(KORVANTA_DESKTOP_EXEC MATCHES "[\n\r]")
    message(FATAL_ERROR "the bundle path holds a line break: ${exe}")
  endif()

  # One work file per destination, so installs into several prefixes may run side by side.
  string(MD5 tag "$ENV{DESTDIR}|${datadir}")
  set(work "${KORVANTA_DESKTOP_WORK}/${tag}/${KORVANTA_DESKTOP_FILE}")
  configure_file("${KORVANTA_DESKTOP_TEMPLATE}" "${work}" @ONLY)
  file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES "${work}")

  # A command on PATH for people who start programs from a terminal.
  if(KORVANTA_LINK_NAME)
    file(RELATIVE_PATH target "${bindir}" "${exe}")
    set(link "$ENV{DESTDIR}${bindir}/${KORVANTA_LINK_NAME}")
    message(STATUS "Installing: ${link} -> ${target}")
    file(MAKE_DIRECTORY "$ENV{DESTDIR}${bindir}")
    file(REMOVE "${link}")
    file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${link}")
  endif()
  # file(INSTALL) lists what it wrote in this scope; the install manifest reads the caller's.
  set(CMAKE_INSTALL_MANIFEST_FILES "${CMAKE_INSTALL_MANIFEST_FILES}" PARENT_SCOPE)
endfunction()

korvanta_install_desktop_entry()
