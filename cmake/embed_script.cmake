# Writes INPUT into OUTPUT as the body of morvek::shell::shell_api_script().
file(READ ${INPUT} content)
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${INPUT}. Do not edit.\n#include \"shell/page_scripts.h\"\n\nnamespace morvek::shell {\n\nstd::string_view shell_api_script() {\n  static constexpr std::string_view script = R\"morvek_js(${content})morvek_js\";\n  return script;\n}\n\n}  // namespace morvek::shell\n")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
