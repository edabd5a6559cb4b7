# Writes a C++ source holding the launcher's font files as byte arrays (cmake -P).
# Inputs: FONT_DIR, OUTPUT.
set(fonts
  "Josefin Sans Thin=JosefinSans-Thin.ttf"
  "Josefin Sans Light=JosefinSans-Light.ttf"
  "Josefin Sans SemiBold=JosefinSans-SemiBold.ttf"
  "Shippori Mincho B1 SemiBold=ShipporiMinchoB1-SemiBold-subset.ttf"
  "Yuji Boku=YujiBoku-subset.ttf")
set(body "// Made by cmake/embed_fonts.cmake from launcher/fonts.\n#include \"launcher/draw/embedded_fonts.h\"\n\nnamespace orv {\nnamespace {\n")
set(table "")
set(index 0)
foreach(entry IN LISTS fonts)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 family)
  list(GET parts 1 file)
  file(READ "${FONT_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const uint8_t kFont${index}[${size}] = {\n${bytes}};\n")
  string(APPEND table "    {\"${family}\", kFont${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedFont kEmbeddedFonts[5] = {\n${table}};\n\n}  // namespace orv\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
