// Runs the bridge script in a small stand-in for a page and checks what it leaves
// behind. Usage: node bridge_script_harness.js SCRIPT_FILE EXPECTED_START_URL_FILE
"use strict";
const vm = require("node:vm");
const fs = require("node:fs");
const assert = require("node:assert/strict");

const script = fs.readFileSync(process.argv[2], "utf8");
const expectedStartUrl = fs.readFileSync(process.argv[3], "utf8");
const EDITABLE_SELECTOR =
  'textarea, [role="textbox"], math-field, [contenteditable]:not([contenteditable="false"])';

class Element {
  constructor(tag, attributes = {}, parent = null) {
    this.tag = tag;
    this.attributes = attributes;
    this.parent = parent;
  }
  matches(selector) {
    if (selector === "input") return this.tag === "input";
    assert.equal(selector, EDITABLE_SELECTOR);
    const editable = this.attributes.contenteditable;
    return this.tag === "textarea" || this.attributes.role === "textbox" || this.tag === "math-field" ||
      (editable !== undefined && editable !== "false");
  }
  closest(selector) {
    for (let node = this; node; node = node.parent) if (node.matches(selector)) return node;
    return null;
  }
}
class HTMLInputElement extends Element {
  constructor(type, parent = null) {
    super("input", { type }, parent);
  }
  get type() {
    return this.attributes.type;
  }
}

function page({ readyState = "loading", bridge, invoke } = {}) {
  const env = { timers: [], documentListeners: [], windowListeners: [], errors: [] };
  const context = {
    document: {
      readyState,
      addEventListener: (type, fn, options) => env.documentListeners.push({ type, fn, options }),
    },
    addEventListener: (type, fn, options) => env.windowListeners.push({ type, fn, options }),
    setTimeout: (fn, delay) => env.timers.push({ fn, delay }),
    console: { error: (...args) => env.errors.push(args) },
    Element,
    HTMLInputElement,
    Object,
  };
  context.window = context;
  if (bridge !== undefined) context.KWB_APP_SHELL_BRIDGE = bridge;
  if (invoke) context.__KWB_NATIVE__ = { core: { invoke } };
  vm.createContext(context);
  env.context = context;
  env.run = () => vm.runInContext(script, context);
  env.runTimers = () => {
    while (env.timers.length) {
      const timer = env.timers.shift();
      assert.equal(timer.delay, 0);
      timer.fn();
    }
  };
  env.fireLoad = () => env.windowListeners.filter((l) => l.type === "load").forEach((l) => l.fn());
  env.menuListeners = () => env.documentListeners.filter((l) => l.type === "contextmenu");
  return env;
}

async function rightClick(env, target, defaultPrevented = false) {
  const event = { target, defaultPrevented, prevented: false };
  event.preventDefault = () => { event.prevented = true; };
  for (const listener of env.menuListeners()) await listener.fn(event);
  return event;
}

async function main() {
  // A loading document: listener attached once, after load and a zero-delay timer.
  {
    const env = page();
    env.run();
    assert.equal(env.context.KWB_APP_SHELL_START_URL, expectedStartUrl);
    const bridge = env.context.KWB_APP_SHELL_BRIDGE;
    assert.deepEqual(JSON.parse(JSON.stringify(bridge)), {
      platform: "kwbkit", nativePlatform: "linux", appVersion: "1.0.8", appBuild: "0", appChannel: "prod",
      isNativeShell: true,
      capabilities: { openExternalUrl: true, downloadFile: true, deepLink: true, nativeUpdater: true,
        nativeContextMenu: true },
    });
    assert.equal(env.menuListeners().length, 0);
    assert.equal(env.timers.length, 0);
    assert.equal(env.windowListeners.length, 1);
    assert.equal(env.windowListeners[0].type, "load");
    assert.equal(env.windowListeners[0].options.once, true);
    env.fireLoad();
    env.runTimers();
    assert.equal(env.menuListeners().length, 1);
    assert.equal(env.menuListeners()[0].options, undefined);  // bubbling phase
    assert.equal(env.context.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__, true);
    env.fireLoad();
    env.runTimers();
    assert.equal(env.menuListeners().length, 1);
  }

  // A complete document with an earlier bridge: fields merged, still one listener
  // however often the script runs.
  {
    const env = page({
      readyState: "complete",
      bridge: { extra: 1, platform: "old", appVersion: "0", isNativeShell: false,
        capabilities: { custom: true, nativeUpdater: false } },
    });
    env.run();
    const bridge = env.context.KWB_APP_SHELL_BRIDGE;
    assert.equal(bridge.extra, 1);
    assert.equal(bridge.platform, "kwbkit");
    assert.equal(bridge.appVersion, "1.0.8");
    assert.equal(bridge.isNativeShell, true);
    assert.equal(bridge.capabilities.custom, true);
    assert.equal(bridge.capabilities.nativeUpdater, true);
    assert.equal(env.windowListeners.length, 0);
    env.run();
    env.runTimers();
    assert.equal(env.menuListeners().length, 1);
  }
  {
    const env = page({ bridge: null });
    env.run();
    assert.equal(Object.keys(env.context.KWB_APP_SHELL_BRIDGE.capabilities).length, 5);
  }

  // The listener: editable rule, the page's own menu, a missing bridge, failures.
  {
    const calls = [];
    const env = page({
      readyState: "complete",
      invoke: function (command, args) {
        calls.push({ command, args, self: this });
        return Promise.resolve(null);
      },
    });
    env.run();
    env.runTimers();
    const div = new Element("div");
    const editableRegion = new Element("div", { contenteditable: "" });
    const targets = [
      ...["email", "number", "password", "search", "tel", "text", "url"].map((t) => [new HTMLInputElement(t), true]),
      ...["checkbox", "date", "file"].map((t) => [new HTMLInputElement(t), false]),
      [new HTMLInputElement("checkbox", editableRegion), true],
      [new Element("span", {}, editableRegion), true],
      [new Element("span", {}, new Element("div", { contenteditable: "false" })), false],
      [new Element("b", {}, new Element("div", { contenteditable: "false" }, editableRegion)), true],
      [new Element("textarea"), true],
      [new Element("span", {}, new Element("div", { role: "textbox" })), true],
      [new Element("math-field"), true],
      [new Element("a", { href: "/x" }, div), false],
      [div, false],
      [{ nodeType: 3 }, false],  // a text node is not an element
    ];
    for (const [target, editable] of targets) {
      calls.length = 0;
      const event = await rightClick(env, target);
      assert.equal(event.prevented, true);
      assert.equal(calls.length, 1);
      assert.equal(calls[0].command, "show_web_context_menu");
      // objects made inside the page have its own prototypes, so compare their JSON
      assert.equal(JSON.stringify(calls[0].args), JSON.stringify({ editable }), JSON.stringify(target.attributes || target));
      assert.equal(calls[0].self, env.context.__KWB_NATIVE__.core);
    }
    calls.length = 0;
    const handled = await rightClick(env, div, true);
    assert.equal(calls.length, 0);
    assert.equal(handled.prevented, false);
    assert.equal(env.errors.length, 0);

    delete env.context.__KWB_NATIVE__;
    const plain = await rightClick(env, div);
    assert.equal(plain.prevented, false);
    env.context.__KWB_NATIVE__ = { core: {} };
    assert.equal((await rightClick(env, div)).prevented, false);

    env.context.__KWB_NATIVE__ = { core: { invoke: () => Promise.reject("refused") } };
    assert.equal((await rightClick(env, div)).prevented, true);
    env.context.__KWB_NATIVE__ = { core: { invoke: () => { throw "thrown"; } } };
    await rightClick(env, div);
    assert.deepEqual(env.errors, [
      ["[KWB shell] 打开原生右键菜单失败", "refused"],
      ["[KWB shell] 打开原生右键菜单失败", "thrown"],
    ]);
  }
  console.log("bridge script ok");
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
