# Warnings every target of ours is built with; sorvanel_warnings(target).
function(sorvanel_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(SORVANEL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
