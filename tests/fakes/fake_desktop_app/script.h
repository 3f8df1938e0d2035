// Where the stand-in desktop application reads its script and writes its
// journal on a simulated machine: a fixed folder outside every install root,
// so that a build's application finds them wherever the updater put it.
//
// The script (JSON, read again at every call; missing: no answers scripted):
//
//   {"version": "26.8.6.2", "query_ok": true, "query_force": false,
//    "was_active": false, "delay_ms": 0, "fail": ["GetVersion"],
//    "users": {"alice": {"query_ok": false}}}
//
// Every key may be left out. A user's entry (by account name) wins over the
// top level, which wins over the program's flags. Without a version from the
// script or the flags, GetVersion answers the version stamped into the
// application's own image, else "1.0.0.0". A script that cannot be read as
// such an object makes every call fail with status INTERNAL "script: <why>".
//
// The journal (one JSON object a line, appended by every application of the
// machine; "user" is the account name, "sid" its SID):
//
//   {"event":"start","user":..,"sid":..,"pid":..,"args":[..],"active":bool,
//    "image":"<Windows path>","discovery":"<folder>"}
//   {"event":"call","user":..,"sid":..,"pid":..,"method":"GetVersion","request":{..}}
//   {"event":"exit","user":..,"sid":..,"pid":..}        (after Shutdown)
#pragma once

namespace fakes::desktop_app {

inline constexpr const char* kFolder = "C:\\FakeDesktopApp";
inline constexpr const char* kScript = "C:\\FakeDesktopApp\\script.json";
inline constexpr const char* kJournal = "C:\\FakeDesktopApp\\journal.jsonl";

}  // namespace fakes::desktop_app
