# Run by `cmake --install` (and so by CPack): puts the desktop entry and the icon where the
# desktop finds them. The entry starts the updater, PeltaStart, with the program folder (the
# install prefix) as working directory.
#
# A program folder under /opt/ (the default /opt/pelta, and the Debian package) gets its entry
# in /usr/share/applications and its icon in /usr/share/icons; any other prefix gets them below
# <prefix>/share. A plain install (no DESTDIR) also writes conf/config.ini with
# ExecuteName=PeltaClient when it is missing, so that the updater of a fresh install knows which
# program to start; a staged install (DESTDIR, as for packages) leaves that to the package's own
# installation script, so that an upgrade keeps the settings there.
#
# Expects PELTA_PACKAGING_DIR (this folder) and PELTA_ICON_DIR (the built icon files).

set(_prefix "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/+$" "" _prefix "${_prefix}")
if(_prefix MATCHES "^/opt/")
    set(_share "/usr/share")
else()
    set(_share "${_prefix}/share")
endif()
set(_root "$ENV{DESTDIR}")

# Exec is quoted as desktop entries require: inside the quotes ", `, $ and \ take a backslash,
# and every backslash of the value is doubled once more by the value's own escaping.
set(_exec "${_prefix}/PeltaStart")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(PELTA_DESKTOP_EXEC "\"${_exec}\"")
set(_path "${_prefix}")
string(REPLACE "\\" "\\\\" _path "${_path}")
set(PELTA_DESKTOP_PATH "${_path}")
if(_share STREQUAL "/usr/share")
    set(PELTA_DESKTOP_ICON "pelta")
else()
    set(PELTA_DESKTOP_ICON "${_share}/icons/hicolor/scalable/apps/pelta.svg")
endif()

set(_entry_dir "${_root}${_share}/applications")
file(MAKE_DIRECTORY "${_entry_dir}")
configure_file("${PELTA_PACKAGING_DIR}/pelta.desktop.in" "${_entry_dir}/pelta.desktop" @ONLY)
message(STATUS "Installing: ${_entry_dir}/pelta.desktop")

file(GLOB _icons RELATIVE "${PELTA_ICON_DIR}" "${PELTA_ICON_DIR}/*/pelta.*")
foreach(_icon ${_icons})
    get_filename_component(_size "${_icon}" DIRECTORY)
    set(_to "${_root}${_share}/icons/hicolor/${_size}/apps")
    file(MAKE_DIRECTORY "${_to}")
    get_filename_component(_file "${_icon}" NAME)
    file(COPY "${PELTA_ICON_DIR}/${_icon}" DESTINATION "${_to}")
    message(STATUS "Installing: ${_to}/${_file}")
endforeach()

set(_config "${_prefix}/conf/config.ini")
if(_root STREQUAL "" AND NOT EXISTS "${_config}")
    file(WRITE "${_config}" "[ExecuteInfo]\nExecuteName=PeltaClient\n")
    message(STATUS "Installing: ${_config}")
endif()
