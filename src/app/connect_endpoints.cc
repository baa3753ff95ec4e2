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
  app.progress.setPing(0);
  jsonOut(res, 200, OJson{{"ok", true}});
}

}  // namespace murn
