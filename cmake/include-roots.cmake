# zel_include_root(<target> <name> [<path>])
# Lets <target>, and the targets that link it, include "<name>/..." (or "<name>", for a header
# that is a library of its own) and nothing else of src/: the target's include directory is a
# folder of its own in the build tree that holds one symbolic link, <name>, to <path> (the
# current source folder by default). An include of a library that is not linked then fails to
# compile. Included by the project and by the Windows build's native window tests.
function(zel_include_root target name)
  if(ARGC GREATER 2)
    set(path ${ARGV2})
  else()
    set(path ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include-roots/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${path} ${root}/${name} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL INTERFACE_LIBRARY)
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
