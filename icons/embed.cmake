# Writes a C++ source that holds files as byte arrays.
# cmake -DOUT=file.cpp -DNAMESPACE=ns -DFILES="name=path,name=path" -P embed.cmake
# Each name becomes `std::span<const std::uint8_t> name()` in the namespace.
set(text "// Made by icons/embed.cmake at build time.\n#include <cstdint>\n#include <span>\n\nnamespace ${NAMESPACE} {\n")
string(REPLACE "," ";" pairs "${FILES}")
foreach(pair IN LISTS pairs)
  string(REPLACE "=" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND text "namespace {\nconst std::uint8_t k_${name}[] = {\n${bytes}};\n}\n")
  string(APPEND text "std::span<const std::uint8_t> ${name}() { return k_${name}; }\n")
endforeach()
string(APPEND text "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
