// The endpoint handlers behind the guard of the control server (see frame.h), one function each,
// registered by App::handler (routes.cc). Each runs on the connection thread of its request and
// takes the App's locks as its comment says.
#pragma once

#include "main/frame.h"

namespace murn {

class App;

// "/api/state": 200 and the state object. Takes the core's lock, then mu.
void stateEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/events": the state object as server-sent events, at once, every second and after every
// notifyState, until the client goes away (noticed within about 200 ms). The stream counts in
// sse while it lives; its end sets lastSeen (listenersMu).
void eventsEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/quit": answers {"ok":true}, then runs the exit sequence 200 ms later on a task of its own.
void quitEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/show": the hand-over of a second start. Opens the app window when no event stream is
// open (sse read under listenersMu); always answers {"ok":true}.
void showEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

}  // namespace murn
