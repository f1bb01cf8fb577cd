# Turns the translation catalog (a JSON document) into a C++ source file holding its bytes,
# so the program carries the catalog inside itself and never reads it from disk.
#
#   cmake -DINPUT=<translations.json> -DOUTPUT=<generated .cpp> -P EmbedCatalog.cmake
#
# A catalog that is not a JSON object fails the build here rather than at run time.
cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED INPUT OR NOT DEFINED OUTPUT)
  message(FATAL_ERROR "EmbedCatalog.cmake needs -DINPUT=<json> and -DOUTPUT=<cpp>")
endif()

file(READ "${INPUT}" catalog_text)
string(JSON catalog_type ERROR_VARIABLE catalog_error TYPE "${catalog_text}")
if(catalog_error)
  message(FATAL_ERROR "${INPUT} is not valid JSON: ${catalog_error}")
endif()
if(NOT catalog_type STREQUAL "OBJECT")
  message(FATAL_ERROR "${INPUT} must hold a JSON object, found ${catalog_type}")
endif()

file(READ "${INPUT}" catalog_hex HEX)
string(LENGTH "${catalog_hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," catalog_bytes "${catalog_hex}")
# Ten bytes a line rather than one line of the whole document.
string(REPEAT "0x[0-9a-f][0-9a-f]," 10 ten_bytes)
string(REGEX REPLACE "(${ten_bytes})"
       "\\1\n" catalog_bytes "${catalog_bytes}")

get_filename_component(input_name "${INPUT}" NAME)
# The trailing zero byte keeps the array non-empty; it is not part of the document.
set(content "// Generated at build time from ${input_name} by cmake/EmbedCatalog.cmake. Do not edit.
#include <cstddef>

namespace morvanta::detail {

extern const unsigned char kAppTranslationCatalogJSON[];
extern const std::size_t kAppTranslationCatalogJSONSize;

const unsigned char kAppTranslationCatalogJSON[] = {
${catalog_bytes}
0x00};
const std::size_t kAppTranslationCatalogJSONSize = ${byte_count};

}  // namespace morvanta::detail
")

# Write through a temporary file so an interrupted build never leaves half a table behind.
file(WRITE "${OUTPUT}.tmp" "${content}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
