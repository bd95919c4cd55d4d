# Warnings every target of ours is built with; sorvanel_warnings(target).
set(SORVANEL_WARNING_OPTIONS
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
    -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(SORVANEL_WERROR)
  list(APPEND SORVANEL_WARNING_OPTIONS -Werror)
endif()

function(sorvanel_warnings target)
  target_compile_options(${target} PRIVATE ${SORVANEL_WARNING_OPTIONS})
endfunction()

# The same warnings for some sources only: those of ours in a target whose
# other sources Qt generates (QML modules compiled ahead of time).
function(sorvanel_source_warnings)
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${SORVANEL_WARNING_OPTIONS}")
endfunction()
