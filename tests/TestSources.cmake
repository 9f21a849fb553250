# The unit-test sources under a folder: every .cpp and .h except the fuzz targets' own folder.
# Paths are matched relative to that folder, so a checkout under any folder named "fuzz" still
# finds its tests.
function(mvx_test_sources root out)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB_RECURSE relative RELATIVE "${root}" "${root}/*.cpp" "${root}/*.h")
  else()
    file(GLOB_RECURSE relative RELATIVE "${root}" CONFIGURE_DEPENDS "${root}/*.cpp" "${root}/*.h")
  endif()
  list(FILTER relative EXCLUDE REGEX "^fuzz/")
  set(sources)
  foreach(path IN LISTS relative)
    list(APPEND sources "${root}/${path}")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
