// The endpoint handlers behind the guard of the control server (see frame.h), one function each,
// registered by App::handler (routes.cc). Each runs on the connection thread of its request and
// takes the App's locks as its comment says.
#pragma once

#include "app/frame.h"

namespace murn {

class App;

// "/api/state": 200 and the state object (App::state).
void stateEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/events": the state object as server-sent events, at once, every second and after every
// page notification, until the client goes away (noticed within about 200 ms). The stream is
// registered with the page watch while it lives (PageWatch::open/close).
void eventsEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/quit": answers {"ok":true}, then runs the exit sequence 200 ms later on a task of its own.
void quitEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/show": the hand-over of a second start. Opens the app window when no event stream is
// open (PageWatch::seen); always answers {"ok":true}.
void showEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/link": a pasted subscription link (validSubURL) is adopted by the store (SubURL, Server
// -1, saved), then a refresh is waited for. 400 with the paste-a-link message or the refresh error.
void linkEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/login": sign-in on the site (no lock held), then SubURL, Email and Server -1 saved and a
// refresh waited for. 400 for empty fields or a sign-in or refresh error, 402 for an account
// without a subscription (ErrorKind::noSubscription). The password is never stored.
void loginEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/refresh": a refresh, waited for; 400 with its error.
void refreshEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/settings": "mode" ("tun"/"proxy"), "ruDirect" (boolean), "server" (any JSON number,
// truncated toward zero) in one store update, saved, then the page is notified. Always 200.
void settingsEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/logout": App::signOut: Store::forget (link, e-mail, server choice and subscription; mode
// and the Russian-sites switch stay; subscription.json deleted), then the core stops, voiding every
// refresh and connect that began before. Always 200.
void logoutEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/open": opens the page named by "what" through AppOptions::openLink: a page of the site
// ("cabinet", "buy", "register", "site", "terms"), or the current subscription's SupportURL
// ("support") or PageURL ("subpage") when that is an https URL with a host (checked here again)
// and holds no white space or control byte. Nothing for any other name. Always 200.
void openEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/connect": starts App::connect on a task of its own and answers {"ok":true} at once; the
// outcome reaches the page only through the state (a task that cannot be started is an "error").
void connectEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// "/api/disconnect": Core.Stop (waited for), then ping 0. Always 200.
void disconnectEndpoint(App& app, Response& res, Request& req, const BodyMap& body);

// The import part of "/api/show": a link that passes validImportURL is adopted by the store; a
// refresh then runs in the background and reports only through the state.
void takeImportLink(App& app, const std::string& link);

}  // namespace murn
