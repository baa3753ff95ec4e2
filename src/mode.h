// How a connection reaches the network: through the local mixed proxy (and the system proxy set to
// it) or through a TUN interface that takes over the machine's routing. The text form is used only
// where JSON is written or read (settings.json, the state object, "/api/settings").
#pragma once

#include <optional>
#include <string_view>

namespace murn {

enum class Mode { proxy, tun };

// "proxy" or "tun".
inline const char* modeText(Mode m) {
  return m == Mode::tun ? "tun" : "proxy";
}

// The mode named exactly by `text`; none for any other text.
inline std::optional<Mode> modeFromText(std::string_view text) {
  if (text == "tun") return Mode::tun;
  if (text == "proxy") return Mode::proxy;
  return std::nullopt;
}

}  // namespace murn
