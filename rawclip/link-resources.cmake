# cmake -DFROM=<source resources> -DTO=<built resources> -P link-resources.cmake
# Links every top-level entry of FROM into TO that TO lacks; what the build makes there wins.
file(MAKE_DIRECTORY ${TO})
if(NOT IS_DIRECTORY ${FROM})
  return()
endif()
file(GLOB entries RELATIVE ${FROM} ${FROM}/*)
foreach(entry IN LISTS entries)
  if(NOT EXISTS ${TO}/${entry} AND NOT IS_SYMLINK ${TO}/${entry})
    file(CREATE_LINK ${FROM}/${entry} ${TO}/${entry} SYMBOLIC)
  endif()
endforeach()
