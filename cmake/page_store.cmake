# The page is compiled into the executable. The editor's distribution comes from the pinned
# npm package and is copied into the page folder first (never committed), so that the page
# folder alone describes what is served.
set(MORVEK_RENDERER_DIR ${PROJECT_SOURCE_DIR}/renderer)
set(vditor_package ${PROJECT_SOURCE_DIR}/node_modules/vditor)
if(NOT EXISTS ${vditor_package}/dist/index.min.js)
  message(FATAL_ERROR "node_modules/vditor is missing: run scripts/setup first")
endif()
file(COPY ${vditor_package}/dist DESTINATION ${MORVEK_RENDERER_DIR}/vendor/vditor)
file(COPY_FILE ${vditor_package}/LICENSE ${MORVEK_RENDERER_DIR}/vendor/vditor/LICENSE.txt ONLY_IF_DIFFERENT)

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${MORVEK_RENDERER_DIR}/*)

set(page_out ${CMAKE_BINARY_DIR}/generated/page_store)
add_custom_command(
  OUTPUT ${page_out}/page_store_data.cpp ${page_out}/page_store_blob.bin
  COMMAND ${CMAKE_COMMAND} -E make_directory ${page_out}
  COMMAND morvek-page-store-gen ${MORVEK_RENDERER_DIR} ${page_out}
  DEPENDS morvek-page-store-gen ${page_files}
  COMMENT "Compressing the page into the page store"
  VERBATIM)

# The compressed bytes are pulled in with .incbin: a multi-megabyte array literal would cost
# the compiler far more than the assembler.
file(WRITE ${page_out}/page_store_blob.S.in
  ".section .rodata\n.global morvek_page_blob\n.global morvek_page_blob_end\n.balign 16\nmorvek_page_blob:\n.incbin \"@page_out@/page_store_blob.bin\"\nmorvek_page_blob_end:\n.section .note.GNU-stack,\"\",@progbits\n")
configure_file(${page_out}/page_store_blob.S.in ${page_out}/page_store_blob.S @ONLY)
set_source_files_properties(${page_out}/page_store_blob.S PROPERTIES
  OBJECT_DEPENDS ${page_out}/page_store_blob.bin)
enable_language(ASM)

add_library(morvek_page_data STATIC
  ${page_out}/page_store_data.cpp ${page_out}/page_store_blob.S)
target_include_directories(morvek_page_data PRIVATE ${PROJECT_SOURCE_DIR}/src)
