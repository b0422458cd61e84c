# morva_embed_assets(<target> FOLDER <dir> FUNCTION <name> [DEPENDS <file>...])
# Builds the static library <target> holding the asset table of every file
# below <dir>, compressed with Brotli, returned by
# `const morva::shell::AssetTable& <name>()`. A folder that another build
# step writes names that step's output under DEPENDS; a folder of the source
# tree is watched file by file.
function(morva_embed_assets target)
  cmake_parse_arguments(ARG "" "FOLDER;FUNCTION" "DEPENDS" ${ARGN})
  if(ARG_DEPENDS)
    set(inputs ${ARG_DEPENDS})
  else()
    file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${ARG_FOLDER}/*")
  endif()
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
