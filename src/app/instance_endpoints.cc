// The endpoints that concern the running instance itself: quitting it, and the hand-over of a
// second start.
#include <thread>

#include "app/app.h"
#include "app/endpoints.h"

namespace murn {

void quitEndpoint(App& app, Response& res, Request&, const BodyMap&) {
  jsonOut(res, 200, OJson{{"ok", true}});
  // The reply leaves when this handler returns; the exit sequence waits a little for it.
  Status later = app.tasks.spawn([&app] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    app.opts.shutdown(0);
  });
  if (!later) {
    // No task to wait on: the reply goes out now and the program ends from here.
    res.flush();
    app.opts.shutdown(0);
  }
}

void showEndpoint(App& app, Response& res, Request&, const BodyMap& body) {
  takeImportLink(app, bodyText(body, "import"));
  if (app.page.seen().open < 1) app.opts.openWindow(app.pageAddress());
  jsonOut(res, 200, OJson{{"ok", true}});
}

}  // namespace murn
