# SORVANEL_SANITIZE is a comma-separated list handed to -fsanitize=, for
# example "address,undefined" or "thread". It applies to every target.
set(SORVANEL_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize= list)")
if(SORVANEL_SANITIZE)
  add_compile_options(-fsanitize=${SORVANEL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SORVANEL_SANITIZE})
endif()
