#include "tasks/task_args.h"

#include "security/canonical_json.h"

namespace morvek {

std::string task_arg_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  // The canonical writer gives the compact text: members in key order, every number in its
  // shortest round-trip form, never the JSON library's own float printing.
  return canonical_json(value);
}

std::vector<std::string> task_arg_texts(const Json& args) {
  std::vector<std::string> texts;
  if (!args.is_array()) return texts;
  texts.reserve(args.size());
  for (const Json& item : args) texts.push_back(task_arg_text(item));
  return texts;
}

}  // namespace morvek
