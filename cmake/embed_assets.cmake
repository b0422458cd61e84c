# morva_embed_assets(<target> FOLDER <dir> FUNCTION <name>)
# Builds the static library <target> holding the asset table of every file
# below <dir>, compressed with Brotli, returned by
# `const morva::shell::AssetTable& <name>()`.
function(morva_embed_assets target)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION" "" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ARG_FOLDER}/*")
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND morva_embed_assets "${ARG_FOLDER}" "${output}" "${ARG_FUNCTION}"
    DEPENDS morva_embed_assets ${inputs}
    COMMENT "Embedding the interface files of ${ARG_FOLDER}"
    VERBATIM)
  add_library(${target} STATIC "${output}")
  morva_layer(${target} ${MORVA_LAYER_shell})
endfunction()
