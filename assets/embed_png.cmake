# Writes a C++ source that defines qorvel::images::<NAME>, a span over the bytes of the file INPUT.
# Run as: cmake -DNAME=logo -DINPUT=logo.png -DOUTPUT=logo.cpp -P embed_png.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT} by embed_png.cmake; do not edit.
#include \"assistant/images/images.h\"

namespace qorvel::images {
namespace {

constexpr std::uint8_t bytes[] = {
    ${bytes}
};

}  // namespace

const std::span<const std::uint8_t> ${NAME}{bytes};

}  // namespace qorvel::images
")
