// Files built into the executable (see cmake/embed.cmake). Never read from disk at run time.
#pragma once

#include <string_view>

namespace murn::embedded {
extern const std::string_view ui_index;  // src/ui/index.html
extern const std::string_view ui_logo;   // src/ui/logo.svg
}  // namespace murn::embedded
