# SORVANEL_SANITIZE is a comma-separated list handed to -fsanitize=, for
# example "address,undefined" or "thread". It applies to every target.
set(SORVANEL_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize= list)")
if(SORVANEL_SANITIZE)
  add_compile_options(-fsanitize=${SORVANEL_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${SORVANEL_SANITIZE})
endif()

# SORVANEL_FUZZ builds the targets under fuzz/ for libFuzzer (clang only):
# every target gets the coverage libFuzzer steers by, and the fuzz targets
# link its driver.
option(SORVANEL_FUZZ "Build the fuzz targets for libFuzzer" OFF)
if(SORVANEL_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
