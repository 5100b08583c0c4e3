#pragma once
// The page namespace every document receives before its own scripts:
// window.__KWB_NATIVE__ with core.invoke(command, args) -> Promise. Calls travel as
// POST requests to the kwb-ipc scheme; the engine adds the document's Origin, which
// page script cannot set. The other members are thin and go through the same
// transport under the toolkit's own command names, which the access policy refuses.

#include <string_view>

namespace toolkit {

inline constexpr std::string_view page_namespace_source = R"JS((function () {
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__KWB_NATIVE__")) return;
  var post = window.fetch.bind(window);
  var TextEncoderCtor = window.TextEncoder;
  var ENDPOINT = "kwb-ipc://localhost/";
  // Arrays at least this long whose every element is a valid byte travel as raw
  // bytes instead of JSON text.
  var RAW_BYTES_MIN = 1024;

  function isByteArray(value) {
    if (!Array.isArray(value) || value.length < RAW_BYTES_MIN) return false;
    for (var i = 0; i < value.length; i++) {
      var v = value[i];
      if (typeof v !== "number" || (v | 0) !== v || v < 0 || v > 255 || (v === 0 && 1 / v < 0)) return false;
    }
    return true;
  }

  function encodeCall(args) {
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) return { kind: "raw", body: args };
    if (args === undefined || args === null) return { kind: "json", body: "{}" };
    if (typeof args === "object" && !Array.isArray(args) && isByteArray(args.bytes)) {
      var rest = {};
      for (var key in args) {
        if (key !== "bytes" && Object.prototype.hasOwnProperty.call(args, key)) rest[key] = args[key];
      }
      var head = new TextEncoderCtor().encode(JSON.stringify(rest) + "\n");
      var body = new Uint8Array(head.length + args.bytes.length);
      body.set(head, 0);
      body.set(args.bytes, head.length);
      return { kind: "bytes", body: body };
    }
    return { kind: "json", body: JSON.stringify(args) };
  }

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var call;
      try {
        call = encodeCall(args);
      } catch (e) {
        reject(String(e));
        return;
      }
      post(ENDPOINT + call.kind + "/" + encodeURIComponent(String(command)), {
        method: "POST",
        body: call.body,
        headers: { "Content-Type": "text/plain" },
        cache: "no-store"
      }).then(function (response) {
        return response.text().then(function (text) {
          var value = text.length ? JSON.parse(text) : null;
          if (response.ok) resolve(value);
          else reject(value);
        });
      }).catch(function (e) {
        reject(String(e));
      });
    });
  }

  function member(prefix, names) {
    var out = {};
    names.forEach(function (name) {
      out[name] = function (args) { return invoke("kwb:" + prefix + "." + name, args); };
    });
    return Object.freeze(out);
  }

  Object.defineProperty(window, "__KWB_NATIVE__", {
    value: Object.freeze({
      core: Object.freeze({ invoke: invoke }),
      events: member("events", ["listen", "unlisten", "emit"]),
      window: member("window", ["show", "hide", "close", "setTitle", "setSize", "setPosition", "setFocus"]),
      webview: member("webview", ["navigate", "reload", "setZoom", "print"]),
      path: member("path", ["resolveDirectory", "join", "basename"]),
      menu: member("menu", ["create", "popup", "append"]),
      image: member("image", ["fromBytes", "fromPath"]),
      app: member("app", ["version", "name", "exit", "restart"]),
      opener: member("opener", ["openUrl", "openPath", "revealItemInDir"]),
      updater: member("updater", ["check", "downloadAndInstall"])
    }),
    enumerable: false,
    configurable: false,
    writable: false
  });
})();)JS";

}  // namespace toolkit
