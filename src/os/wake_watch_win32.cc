#include "os/win32_api.h"
// These headers need the types that <winsock2.h> declares.
#include <ws2tcpip.h>
// after ws2tcpip.h: it brings the interface notifications of netioapi.h
#include <iphlpapi.h>

#include "os/session_window.h"
#include "os/wake_burst.h"
#include "os/wake_watch.h"

namespace murn {
namespace {

VOID NETIOAPI_API_ interfaceChanged(PVOID context, PMIB_IPINTERFACE_ROW, MIB_NOTIFICATION_TYPE) {
  static_cast<WakeBurst*>(context)->note(WakeEvent::networkChanged);
}

}  // namespace

struct WakeWatch::Impl {
  std::shared_ptr<WakeBurst> burst;
  HANDLE interfaces = nullptr;  // the interface notification; none where the system gives none

  ~Impl() {
    // Both wait for a callback under way: afterwards none runs any more.
    if (interfaces) CancelMibChangeNotify2(interfaces);
    onSessionResume(nullptr);
  }
};

WakeWatch::WakeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WakeWatch::~WakeWatch() = default;

Result<std::unique_ptr<WakeWatch>> WakeWatch::start(std::function<void(WakeEvent)> onEvent,
                                                    Options opts) {
  auto impl = std::make_unique<Impl>();
  impl->burst = std::make_shared<WakeBurst>(std::move(onEvent), opts.quiet);
  // The window's thread may be inside the handler when the watch goes: it holds the burst then.
  onSessionResume([weak = std::weak_ptr<WakeBurst>(impl->burst)] {
    if (std::shared_ptr<WakeBurst> burst = weak.lock()) burst->note(WakeEvent::resumed);
  });
  startSessionWindow();
  // Without interface notifications (an old Wine, say) only the resume is reported.
  if (NotifyIpInterfaceChange(AF_UNSPEC, interfaceChanged, impl->burst.get(), FALSE,
                              &impl->interfaces) != NO_ERROR) {
    impl->interfaces = nullptr;
  }
  return std::make_unique<WakeWatch>(std::move(impl));
}

}  // namespace murn
