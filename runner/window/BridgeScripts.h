#pragma once

#include <string>
#include <vector>

namespace vantu {

// The script world the bridge's native end lives in: page script never sees
// its message handler; only the relay below, injected into that world, does.
constexpr char kBridgeWorld[] = "vantu";
constexpr char kBridgeHandler[] = "vantu";

// The two scripts injected at the start of every top-level document; each
// first checks that the document's origin is one of `origins` and does
// nothing otherwise, so that a page of any other origin (and any frame)
// gets nothing.
//
// PageApiScript (the page's own world) defines `vantu`:
//   vantu.call(name, ...args) -> Promise of {"status","result"[,"out"]} (or
//     {"status","result":null,"error"} when the arguments do not fit); an
//     argument with any of onHostCheckResult, onHostConnected,
//     onOfflineLoginFailed, onHostLost is a host callback, whose methods the
//     component calls on this page, in order;
//   vantu.offline.rows(table, {search, offset, limit}) -> Promise of
//     {"columns","rows","total"} or {"error"};
//   vantu.onhostevent(name, args): set by a page to receive the host
//     callbacks meant for a page that has gone (the login page's check,
//     reported once the main page is shown).
// Requests and answers travel as window messages between the two worlds,
// each answer matched to its request by an id; messages from any other
// window are ignored.
//
// RelayScript (the bridge's world) passes requests to the native handler and
// its answers back, and defines the function that DeliveryScript calls.
std::string PageApiScript(const std::vector<std::string>& origins);
std::string RelayScript(const std::vector<std::string>& origins);
// A host callback for the page: `json` is {"callback":KEY,"name":...,"args":[...]}.
std::string DeliveryScript(const std::string& json);

}  // namespace vantu
