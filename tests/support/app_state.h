// The state object of an App as "/api/state" sends it (without the line break), for tests that
// compare it whole or look at its members.
#pragma once

#include <string>

#include "app/app.h"
#include "util/json_text.h"

namespace murn::test {

// The object's text: its three parts joined.
inline std::string stateText(App& app) {
  App::StateParts parts = app.stateParts();
  return parts.before + *parts.sub + parts.after;
}

// The object read back as JSON; an empty one when the text is not JSON.
inline OJson stateOf(App& app) {
  return parseJson(stateText(app)).value_or(OJson());
}

}  // namespace murn::test
