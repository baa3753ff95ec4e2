// "/api/connect" and "/api/disconnect".
#include "app/app.h"
#include "app/endpoints.h"

namespace murn {

void connectEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  // Progress, success and failure reach the page only through the state.
  if (Status s = app.tasks.spawn([&app] { (void)app.connect(); }); !s) {
    app.core.failBeforeLaunch(s.error().text);
  }
  jsonOut(res, 200, OJson{{"ok", true}});
}

void disconnectEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  app.core.Stop();
  // The Stop moved the launch generation on: the latency reads 0, and a probe still running for
  // the launch that ended writes nothing.
  app.progress.pingFor(app.core.snapshot().launch);
  jsonOut(res, 200, OJson{{"ok", true}});
}

}  // namespace murn
