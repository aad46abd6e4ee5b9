# Embeds a text file (a page script, for one) into a target at build time.
#
#   include(.../shell/src/cmake/embed_text.cmake)   # shell/src does this, so later folders
#                                                   # (backends, plug-ins) may just call it
#   korvanta_embed_text(my_target my_script js/my_script.js)
#
# adds a generated source to `my_target` that defines
#
#   namespace shell::embedded { std::string_view my_script(); }
#
# which the target's own code declares and calls. The file is re-read whenever it changes.
# The same file doubles as the generator when run with `cmake -P` (INPUT, OUTPUT, NAME).

if(CMAKE_SCRIPT_MODE_FILE)
  file(READ "${INPUT}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  # One byte per initialiser keeps any text (quotes, backslashes, raw-string closers) intact.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
  file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT} by embed_text.cmake; do not edit.
#include <cstddef>
#include <string_view>

namespace shell::embedded {
namespace {
constexpr unsigned char ${NAME}_bytes[] = {
    ${bytes}0x00};
}  // namespace
std::string_view ${NAME}() {
  return std::string_view(reinterpret_cast<const char*>(${NAME}_bytes), ${size});
}
}  // namespace shell::embedded
")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(KORVANTA_EMBED_TEXT_SCRIPT "${CMAKE_CURRENT_LIST_FILE}" CACHE INTERNAL "embed_text generator")

function(korvanta_embed_text target name file)
  get_filename_component(input "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/embedded/${name}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name}
            -P "${KORVANTA_EMBED_TEXT_SCRIPT}"
    DEPENDS "${input}" "${KORVANTA_EMBED_TEXT_SCRIPT}"
    COMMENT "Embedding ${file} as ${name}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()
