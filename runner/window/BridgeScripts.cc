/*
 * Builds the JavaScript texts the window injects. The page API and the relay are raw-string
 * templates whose @ORIGINS@, @CHECK@ and @HANDLER@ marks are filled on each call. DeliveryScript
 * wraps one host callback for the relay to post. The two scripts talk only through window messages
 * tagged with a vantu field: the page posts a request with an id, and the relay passes its body to
 * the native handler and posts the reply under the same id.
 */
#include "runner/window/BridgeScripts.h"

#include <json/value.h>

#include "runner/JsonText.h"

namespace vantu {
namespace {

// Renders the origins as a JSON array literal for ORIGINS. The check lowercases only the
// document's side, so an entry must be lowercase to match, and an empty list lets no document
// through.
std::string OriginList(const std::vector<std::string>& origins) {
  Json::Value list(Json::arrayValue);
  for (const std::string& origin : origins) list.append(origin);
  return JsonCompact(list);
}

// The document's origin as the native side computes it: scheme, host and
// port (the default port left out), which location.origin does not give
// for the program's own scheme.
const char kOriginCheck[] = R"JS(
  if (window.top !== window) return;
  const here = location.protocol + '//' + location.host;
  if (!ORIGINS.includes(here.toLowerCase())) return;
)JS";

// Runs in the page's world, where post is bound at injection so a later replacement of
// window.postMessage does not reach it. Each request waits in pending under its id: an error
// string rejects it, and any other value is parsed as JSON. An argument with a callback method is
// kept under a random key and sent as {$callback: key}, and undefined is sent as null. Arguments
// that JSON cannot hold reject without posting. vantu is defined non-writable and
// non-configurable.
const char kPageApi[] = R"JS((function () {
  'use strict';
  const ORIGINS = @ORIGINS@;
  @CHECK@
  const CALLBACK_METHODS = ['onHostCheckResult', 'onHostConnected', 'onOfflineLoginFailed', 'onHostLost'];
  const pending = new Map();
  const callbacks = new Map();
  let nextId = 1;
  const post = window.postMessage.bind(window);

  function isCallback(value) {
    return value !== null && typeof value === 'object' &&
           CALLBACK_METHODS.some((name) => typeof value[name] === 'function');
  }
  function newKey() {
    const bytes = new Uint32Array(4);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (n) => n.toString(16)).join('-');
  }
  function send(body) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(body);
      } catch (error) {
        reject(new Error('vantu: the arguments cannot be sent: ' + error.message));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post({ vantu: 'request', id, body: text }, '*');
    });
  }
  function deliver(message) {
    const target = callbacks.get(message.callback);
    if (target) {
      if (typeof target[message.name] === 'function') target[message.name](...message.args);
    } else if (typeof api.onhostevent === 'function') {
      api.onhostevent(message.name, message.args);
    }
  }
  window.addEventListener('message', (event) => {
    if (event.source !== window || event.data === null || typeof event.data !== 'object') return;
    const data = event.data;
    if (data.vantu === 'reply') {
      const waiting = pending.get(data.id);
      if (!waiting) return;
      pending.delete(data.id);
      if (typeof data.error === 'string') {
        waiting.reject(new Error(data.error));
      } else {
        try {
          waiting.resolve(JSON.parse(data.value));
        } catch (error) {
          waiting.reject(new Error('vantu: unreadable answer'));
        }
      }
    } else if (data.vantu === 'callback' && typeof data.value === 'string') {
      try {
        deliver(JSON.parse(data.value));
      } catch (error) {
        console.error('vantu: host callback failed', error);
      }
    }
  });
  const api = {
    call(name, ...args) {
      const wire = args.map((arg) => {
        if (!isCallback(arg)) return arg === undefined ? null : arg;
        const key = newKey();
        callbacks.set(key, arg);
        return { $callback: key };
      });
      return send({ kind: 'call', name: String(name), args: wire });
    },
    offline: Object.freeze({
      rows(table, options) {
        return send({ kind: 'rows', table: String(table), options: options || {} });
      },
    }),
    onhostevent: null,
  };
  Object.defineProperty(window, 'vantu', { value: api, writable: false, configurable: false, enumerable: true });
})();
)JS";

// Runs in the bridge's world, the only one holding the native handler. It passes each request's
// string body to the handler's postMessage and posts back the outcome under the request's id: the
// value as a string, or the error's message.
const char kRelay[] = R"JS((function () {
  'use strict';
  const ORIGINS = @ORIGINS@;
  @CHECK@
  const handler = window.webkit.messageHandlers.@HANDLER@;
  const post = window.postMessage.bind(window);
  window.addEventListener('message', (event) => {
    if (event.source !== window || event.data === null || typeof event.data !== 'object') return;
    const data = event.data;
    if (data.vantu !== 'request' || typeof data.body !== 'string') return;
    handler.postMessage(data.body).then(
      (value) => post({ vantu: 'reply', id: data.id, value: String(value) }, '*'),
      (error) => post({ vantu: 'reply', id: data.id, error: String((error && error.message) || error) }, '*'));
  });
  window.__vantuDeliver = (value) => post({ vantu: 'callback', value }, '*');
})();
)JS";

// Replaces every occurrence of a mark. The next search starts after the inserted text, so a
// replacement that held the mark is never scanned again.
std::string Fill(std::string script, const std::vector<std::string>& origins) {
  auto replace = [&script](const std::string& mark, const std::string& with) {
    for (size_t at = script.find(mark); at != std::string::npos; at = script.find(mark, at + with.size())) {
      script.replace(at, mark.size(), with);
    }
  };
  replace("@CHECK@", kOriginCheck);
  replace("@ORIGINS@", OriginList(origins));
  replace("@HANDLER@", kBridgeHandler);
  return script;
}

}  // namespace

std::string PageApiScript(const std::vector<std::string>& origins) { return Fill(kPageApi, origins); }

std::string RelayScript(const std::vector<std::string>& origins) { return Fill(kRelay, origins); }

// JsonQuote makes the JSON text a script string literal, which the page API parses. The guard
// makes the script do nothing in a document whose relay stopped at the origin check.
std::string DeliveryScript(const std::string& json) {
  return "window.__vantuDeliver && window.__vantuDeliver(" + JsonQuote(json) + ");";
}

}  // namespace vantu
