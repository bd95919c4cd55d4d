# Clang 16 has the conditionally trivial special members that libstdc++ 12's
# <expected> waits for, but still announces the concepts level before them,
# so the header would declare nothing; it is told the level it has.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 16
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts>"
                      "$<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>")
endif()
