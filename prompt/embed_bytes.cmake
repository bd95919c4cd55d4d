# Writes a C++ source that holds a file's bytes as a constant array:
#   cmake -DINPUT=file -DOUTPUT=source.cpp -DNAME=identifier -P embed_bytes.cmake
# The source defines sorvanel_prompt::embedded::NAME, a std::span over them.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable in a debugger.
string(REPEAT "0x[0-9a-f][0-9a-f]," 16 line_of_bytes)
string(REGEX REPLACE "(${line_of_bytes})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_bytes.cmake; do not edit.
#include <cstddef>
#include <cstdint>
#include <span>

namespace sorvanel_prompt::embedded {

namespace {
constexpr std::uint8_t kBytes[${size}] = {
    ${bytes}
};
}  // namespace

extern const std::span<const std::uint8_t> ${NAME}(kBytes, ${size});

}  // namespace sorvanel_prompt::embedded
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
