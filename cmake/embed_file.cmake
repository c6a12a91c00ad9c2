# Writes a C++ source holding one file as bytes, so that the application carries it inside the
# executable on every platform: the compiled translations (.qm, which the Windows build takes
# from the host's lrelease) and the program's icon.
# Usage: cmake -DIN=<file> -DNAME=<symbol> -DOUT=<file.cpp> -P embed_file.cmake
# The source defines copier::app::embedded::NAME (the bytes, with a 0 after them) and NAME_size.
file(READ "${IN}" bytes HEX)
string(LENGTH "${bytes}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}"
    "// Generated from ${from} by embed_file.cmake; do not edit.\n"
    "#include <cstddef>\n"
    "namespace copier::app::embedded {\n"
    "extern const unsigned char ${NAME}[];\n"
    "extern const std::size_t ${NAME}_size;\n"
    "const unsigned char ${NAME}[] = {${bytes} 0};\n"
    "const std::size_t ${NAME}_size = ${size};\n"
    "}  // namespace copier::app::embedded\n")
