# Run by CPack after staging the files, for the Debian package only: the
# programs lose the .comment and .note sections (as dh_strip does), the licence
# becomes /usr/share/doc/PACKAGE/copyright in Debian's machine-readable format,
# and the changelog goes in beside it compressed with gzip -9n (no name or time
# stamp, so the package is reproducible). Directories and the files written
# here get the modes Debian wants whatever the umask.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(prefix "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${prefix}/${CPACK_D88UNPACK_DOCDIR}")

# Directories are 0755: `cmake --install` makes them through the umask, and
# under umask 077 the package would install usr/share/doc/PACKAGE as 0700.
file(GLOB_RECURSE dirs LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(dir IN LISTS dirs)
  if(IS_DIRECTORY "${dir}" AND NOT IS_SYMLINK "${dir}")
    file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                    WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()

if(CPACK_D88UNPACK_STRIP)
  file(GLOB programs "${prefix}/bin/*")
  foreach(program IN LISTS programs)
    execute_process(COMMAND "${CPACK_D88UNPACK_STRIP}" --remove-section=.comment --remove-section=.note
                            "${program}" RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "strip ${program} failed: ${result}")
    endif()
  endforeach()
endif()

# LICENSE: a title line, "Copyright (c) HOLDER", then the terms. The terms go
# into a "License: Expat" paragraph, indented by one space, with " ." for each
# empty line.
file(READ "${doc}/LICENSE" license)
if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "${doc}/LICENSE: no copyright line followed by the terms")
endif()
set(holder "${CMAKE_MATCH_1}")
string(REPLACE "\n" "\n " terms " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")
string(REPLACE "\n \n" "\n .\n" terms "${terms}")  # again for runs of empty lines
file(WRITE "${doc}/copyright"
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ${CPACK_PACKAGE_NAME}\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holder}\n"
     "License: Expat\n"
     "${terms}\n")
file(REMOVE "${doc}/LICENSE")
file(CHMOD "${doc}/copyright" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

if(CPACK_D88UNPACK_GZIP)
  file(COPY_FILE "${CPACK_D88UNPACK_CHANGELOG}" "${doc}/changelog")
  execute_process(COMMAND "${CPACK_D88UNPACK_GZIP}" -9nf "${doc}/changelog" RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "gzip ${doc}/changelog failed: ${result}")
  endif()
  file(CHMOD "${doc}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
