// Runs the page calls that the test planned for this document and reports each
// outcome to the site the document came from. The plan is named by ?plan= and
// fetched from /plan.json on the document's own origin; ?frame= (repeatable)
// adds iframes, each of which runs its own plan (a step {framesDone: true} waits
// for theirs, and their frames'); ?next= is where the document goes when its plan
// is done.
(function () {
  "use strict";
  var params = new URLSearchParams(location.search);
  var plan = params.get("plan") || "top";

  function report(body) {
    body.plan = plan;
    body.origin = location.origin;
    body.top = window === window.top;
    return fetch("/report", { method: "POST", body: JSON.stringify(body) });
  }

  // Bytes the test can recompute: a 251-byte period, so that a lost or repeated
  // block shows unless it is a multiple of 251 bytes long (and the length shows that).
  function generated(length) {
    var out = [];
    for (var i = 0; i < length; i++) out.push(((i % 251) * 37 + 11) & 255);
    return out;
  }

  function argumentsOf(step) {
    if (step.raw) return new Uint8Array(step.raw);
    if (!("args" in step)) return undefined;
    var args = step.args;
    if (step.generate) {
      args = Object.assign({}, args);
      args[step.generate.key] = generated(step.generate.length);
      if (step.generate.set) args[step.generate.key][step.generate.set[0]] = step.generate.set[1];
    }
    return args;
  }

  // A request of the page-call transport written by hand, as a hostile page would.
  // A large body is given as [text, times] parts, built here rather than sent in the plan.
  // "{frame}" in the path is the frame part of the namespace's upload ids, once learnt.
  function post(step) {
    var body = step.post.parts
      ? step.post.parts.map(function (part) { return part[0].repeat(part[1]); }).join("")
      : step.post.body || "";
    var path = step.post.path.replace("{frame}", framePart);
    return fetch("kwb-ipc://localhost/" + path, { method: "POST", body: body })
      .then(function (response) {
        return response.text().then(function (text) {
          var value = text.length ? JSON.parse(text) : null;
          if (!response.ok) throw value;
          return value;
        });
      });
  }

  // The frame part ("f<id>-") of the upload ids the namespace makes in this document,
  // read from the addresses of its own requests as any page script could: it names
  // no secret.
  var framePart = "";
  async function learnFramePart() {
    var then = Promise.prototype.then;
    Promise.prototype.then = function (fulfilled, rejected) {
      var watched = typeof fulfilled !== "function" ? fulfilled : function (value) {
        var found = value instanceof Response && /\/chunk\/[^/]+\/(f[0-9]+-)/.exec(value.url);
        if (found) framePart = found[1];
        return fulfilled.apply(this, arguments);
      };
      return then.call(this, watched, rejected);
    };
    try {
      await window.__KWB_NATIVE__.core.invoke("open_external_url", { url: "", bytes: new Array(1024).fill(0) });
    } catch (e) {
      // open_external_url refuses the empty address: only the chunk's address matters.
    } finally {
      Promise.prototype.then = then;
    }
    return framePart;
  }

  // Takes this document's first frame away: "remove" takes it out of the document,
  // an address loads another document into it (done at its load event).
  function frameGoes(how) {
    var frame = document.querySelector("iframe");
    if (how === "remove") {
      frame.remove();
      return Promise.resolve(null);
    }
    return new Promise(function (resolve) {
      frame.addEventListener("load", function () { resolve(null); }, { once: true });
      frame.src = how;
    });
  }

  function callOf(step) {
    var ns = window.__KWB_NATIVE__;
    if (step.post) return post(step);
    if (step.learnFramePart) return learnFramePart();
    if (step.frameGoes) return frameGoes(step.frameGoes);
    if (step.framesDone) return framesDone.then(function () { return null; });
    if (step.global) return Promise.resolve(typeof window[step.global]);
    if (step.probe) {
      return Promise.resolve({
        bridge: typeof window.KWB_APP_SHELL_BRIDGE,
        startUrl: typeof window.KWB_APP_SHELL_START_URL,
        namespace: typeof window.__KWB_NATIVE__
      });
    }
    if (step.navigateTop) {
      window.top.location.href = step.navigateTop;
      return Promise.resolve(null);
    }
    if (step.member) return ns[step.member[0]][step.member[1]](argumentsOf(step));
    return ns.core.invoke(step.command, argumentsOf(step));
  }

  async function run(steps) {
    for (var i = 0; i < steps.length; i++) {
      var step = steps[i];
      var outcome;
      try {
        outcome = { ok: true, value: await callOf(step) };
      } catch (error) {
        outcome = { ok: false, value: error, type: typeof error };
      }
      outcome.kind = "result";
      outcome.id = step.id;
      await report(outcome);
    }
    await report({ kind: "done" });
    // A frame is done once its own frames are.
    if (window !== window.top) framesDone.then(function () { window.parent.postMessage({ framePlanDone: plan }, "*"); });
    if (params.get("next")) {
      // Leaving takes the frames' documents with it: a call still in flight there
      // would fail with the load, so go only when every frame has run its plan.
      await framesDone;
      location.href = params.get("next");
    }
  }

  var framesDone = new Promise(function (resolve) {
    var waiting = params.getAll("frame").length;
    if (!waiting) return resolve();
    window.addEventListener("message", function (event) {
      if (event.data && event.data.framePlanDone && --waiting === 0) resolve();
    });
  });

  // A document the engine keeps for going back shows again without a new request.
  window.addEventListener("pageshow", function (event) {
    if (event.persisted) report({ kind: "pageshow" });
  });

  document.addEventListener("DOMContentLoaded", function () {
    params.getAll("frame").forEach(function (address) {
      var frame = document.createElement("iframe");
      frame.src = address;
      document.body.appendChild(frame);
    });
  });

  fetch("/plan.json?name=" + encodeURIComponent(plan))
    .then(function (response) { return response.json(); })
    .then(run)
    .catch(function (error) { report({ kind: "broken", error: String(error) }); });
})();
