/*
 * Checks the type of each value before using it, so a partly wrong record still yields its usable
 * parts.
 */
#include "desktop/install_record.h"

#include "util/json_text.h"

namespace murn {

InstallRecord parseInstallRecord(std::string_view text) {
  InstallRecord rec;
  auto j = parseJson(text);
  if (!j || !j->is_object()) return rec;
  if (auto dir = j->find("dir"); dir != j->end() && dir->is_string()) {
    rec.dir = dir->get<std::string>();
  }
  if (auto list = j->find("shortcuts"); list != j->end() && list->is_array()) {
    for (const auto& item : *list) {
      // The type test must come first, since get_ref throws on a value that is not a string.
      if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
        rec.shortcuts.push_back(item.get<std::string>());
      }
    }
  }
  return rec;
}

}  // namespace murn
