/*
 * Holds, as one text constant, the script that gives a page its way to call native commands. Its
 * invoke picks a transport by the shape of the arguments: binary buffers go raw, missing arguments
 * as an empty object, an object with a large byte array in chunks, the rest as JSON. Each path
 * ends in send, which posts the body and parses the reply, with an empty reply read as null. A
 * refused reply is thrown wrapped in an object, which invoke unwraps, so the caller's promise
 * rejects with the reply itself; other failures reject with their text.
 */
#pragma once
// The page namespace every document receives before its own scripts:
// window.__KWB_NATIVE__ with core.invoke(command, args) -> Promise. Calls travel as
// POST requests to the kwb-ipc scheme; the engine adds the document's Origin, which
// page script cannot set. The other members are thin and go through the same
// transport under the toolkit's own command names, which the access policy refuses.

#include <string>
#include <string_view>
#include <vector>

#include "toolkit/app.h"

namespace toolkit {

// The frame id is removed before the early return, so it goes even when the namespace already
// exists. Frame "7" gives upload ids starting "f7-" and the query "?frame=7". Binding fetch here
// keeps the transport unchanged if a page later replaces window.fetch. A bytes array of 1023
// elements, or one holding 256 or -0, stays JSON. One of 10 MiB goes as parts of 4, 4 and 2 MiB,
// each naming the total length and sent after the one before succeeds; the call follows last, so a
// failed part stops it. Frozen objects and the non-writable property keep pages from replacing
// members.
inline constexpr std::string_view page_namespace_source = R"JS((function () {
  "use strict";
  // The frame of this document, set by the shell's web-process module just before
  // this script runs: uploads named for it go when the frame's document goes.
  // Read once and taken away; without it (no module) uploads go by the idle rule.
  var frame = window.__KWB_FRAME_ID__;
  delete window.__KWB_FRAME_ID__;
  // Every call names the frame too, so that the shell can refuse calls from a
  // document framed by a foreign one, as the module reports such documents.
  var known = typeof frame === "string" && /^[0-9]{1,20}$/.test(frame);
  var UPLOAD_PREFIX = known ? "f" + frame + "-" : "";
  var FRAME_QUERY = known ? "?frame=" + frame : "";
  if (Object.prototype.hasOwnProperty.call(window, "__KWB_NATIVE__")) return;
  var post = window.fetch.bind(window);
  var ENDPOINT = "kwb-ipc://localhost/";
  // Arrays at least this long whose every element is a valid byte travel as raw
  // bytes instead of JSON text; anything else keeps the exact JSON rejection texts.
  var RAW_BYTES_MIN = 1024;

  function isByteArray(value) {
    if (!Array.isArray(value) || value.length < RAW_BYTES_MIN) return false;
    for (var i = 0; i < value.length; i++) {
      var v = value[i];
      if (typeof v !== "number" || (v | 0) !== v || v < 0 || v > 255 || (v === 0 && 1 / v < 0)) return false;
    }
    return true;
  }

  var CHUNK = 4 * 1024 * 1024;
  var uploads = 0;

  function send(path, body) {
    return post(ENDPOINT + path + FRAME_QUERY, {
      method: "POST",
      body: body,
      headers: { "Content-Type": "text/plain" },
      cache: "no-store"
    }).then(function (response) {
      return response.text().then(function (text) {
        var value = text.length ? JSON.parse(text) : null;
        if (!response.ok) throw { reply: value };
        return value;
      });
    });
  }

  // A large byte array goes ahead of its call in raw chunks; the call then names
  // the upload instead of carrying the array as JSON text.
  function sendWithBytes(name, args) {
    var rest = {};
    for (var key in args) {
      if (key !== "bytes" && Object.prototype.hasOwnProperty.call(args, key)) rest[key] = args[key];
    }
    var bytes = Uint8Array.from(args.bytes);
    var id = UPLOAD_PREFIX + String(Date.now()) + "-" + String(++uploads) + "-" + String(Math.random()).slice(2);
    var chain = Promise.resolve();
    for (var offset = 0; offset < bytes.length; offset += CHUNK) {
      (function (part) {
        chain = chain.then(function () {
          return send("chunk/" + name + "/" + id + "/" + bytes.length, part);
        });
      })(bytes.slice(offset, offset + CHUNK));  // a copy: a view would send its whole buffer
    }
    return chain.then(function () { return send("bytes/" + name + "/" + id, JSON.stringify(rest)); });
  }

  function invoke(command, args) {
    var name = encodeURIComponent(String(command));
    var sent;
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) sent = send("raw/" + name, args);
      else if (args === undefined || args === null) sent = send("json/" + name, "{}");
      else if (typeof args === "object" && !Array.isArray(args) && isByteArray(args.bytes)) sent = sendWithBytes(name, args);
      else sent = send("json/" + name, JSON.stringify(args));
    } catch (e) {
      return Promise.reject(String(e));
    }
    return sent.catch(function (e) {
      throw e && typeof e === "object" && "reply" in e ? e.reply : String(e);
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

// The namespace with each component's own page script after it, as every backend
// injects it.
std::string page_namespace_script(const std::vector<Component>& components);

}  // namespace toolkit
