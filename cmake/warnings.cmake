# The compiler warnings every target of the project is built with (zel_warnings), errors with
# ZEL_WERROR. Included by the project and by the Windows build's native window tests.
add_library(zel_warnings INTERFACE)
if(MSVC)
  target_compile_options(zel_warnings INTERFACE /W4)
else()
  target_compile_options(zel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Woverloaded-virtual -Wformat=2)
  if(ZEL_WERROR)
    target_compile_options(zel_warnings INTERFACE -Werror)
  endif()
endif()
