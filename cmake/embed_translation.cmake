# Writes a C++ source holding one compiled translation (.qm) as bytes, so that the application
# carries its translations inside the executable on every platform (the Windows build embeds
# what the host's lrelease made).
# Usage: cmake -DQM=<file.qm> -DNAME=<symbol suffix> -DOUT=<file.cpp> -P embed_translation.cmake
file(READ "${QM}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
file(WRITE "${OUT}"
    "// Generated from ${NAME}.qm by embed_translation.cmake; do not edit.\n"
    "#include <cstddef>\n"
    "namespace copier::app::translation_data {\n"
    "extern const unsigned char ${NAME}[];\n"
    "extern const std::size_t ${NAME}_size;\n"
    "const unsigned char ${NAME}[] = {${bytes} 0};\n"
    "const std::size_t ${NAME}_size = ${size};\n"
    "}  // namespace copier::app::translation_data\n")
