# hv_embed_folder(<library> DIR <folder> FUNCTION <qualified C++ function> [DEPENDS ...])
#
# A static library whose one function, declared `const hv::webwin::AssetTable& <function>();`,
# returns every file below <folder> (paths from "/", sorted) with its bytes, built into the
# program. The source is generated while building, so a folder filled by an earlier build step
# works too: list that step's outputs or targets under DEPENDS. Files are picked up again at every
# build (CONFIGURE_DEPENDS).
function(hv_embed_folder library)
  cmake_parse_arguments(A "" "DIR;FUNCTION" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${A_DIR}/*)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_assets.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DDIR=${A_DIR} -DOUT=${out} -DFUNCTION=${A_FUNCTION}
            -DSYMBOL=${library} -P ${PROJECT_SOURCE_DIR}/cmake/embed_generate.cmake
    DEPENDS ${files} ${A_DEPENDS} ${PROJECT_SOURCE_DIR}/cmake/embed_generate.cmake
    COMMENT "Embedding ${A_DIR}")
  hv_library(${library} SOURCES ${out} DEPS hv::webwin_assets)
endfunction()
