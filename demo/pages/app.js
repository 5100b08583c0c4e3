// @ts-check
/// <reference path="../../sdk/vontaro-shell.d.ts" />
// Demo page script: shows what the shell gives the page and calls its page commands.
// Everything that comes from the shell is shown with textContent, never as markup.
// It is checked against the shell's declarations (sdk/), as the application's own
// code would be.
(function () {
  "use strict";

  /**
   * @template {keyof HTMLElementTagNameMap} K
   * @param {K} tag
   * @param {Record<string, string>} [attrs]
   * @param {Node[]} [children]
   * @returns {HTMLElementTagNameMap[K]}
   */
  function el(tag, attrs, children) {
    var node = document.createElement(tag);
    var given = attrs || {};
    Object.keys(given).forEach(function (key) {
      if (key === "text") node.textContent = given[key];
      else if (key === "className") node.className = given[key];
      else node.setAttribute(key, given[key]);
    });
    (children || []).forEach(function (child) { node.appendChild(child); });
    return node;
  }

  /** @returns {VontaroShell.Core["invoke"] | null} */
  function invokeFunction() {
    var core = window.__KWB_NATIVE__ && window.__KWB_NATIVE__.core;
    return core && typeof core.invoke === "function" ? core.invoke.bind(core) : null;
  }

  /** @type {HTMLElement | null} */
  var logBox = null;
  /** @param {string} line */
  function log(line) {
    if (!logBox) logBox = document.getElementById("log");
    if (!logBox) return;
    var stamp = new Date().toLocaleTimeString();
    logBox.textContent = stamp + "  " + line + "\n" + logBox.textContent;
  }

  /** @param {unknown} value */
  function describe(value) {
    if (value === undefined) return "undefined";
    try { return JSON.stringify(value); } catch (e) { return String(value); }
  }

  /**
   * Calls one command, shows the reply or the error text beside its button.
   * @template {VontaroShell.CommandName} C
   * @param {C} command
   * @param {VontaroShell.ArgsOf<C>} args
   * @param {HTMLElement} result
   */
  function call(command, args, result) {
    var found = invokeFunction();
    if (!found) {
      result.className = "result error";
      result.textContent = "不在桌面壳中 / not inside the desktop shell";
      return Promise.resolve();
    }
    result.className = "result";
    result.textContent = "调用中… calling " + command;
    var started = performance.now();
    var invoke = found;
    return Promise.resolve()
      .then(function () { return invoke(command, args); })
      .then(function (reply) {
        var ms = Math.round(performance.now() - started);
        result.className = "result ok";
        result.textContent = "成功 OK (" + ms + " ms): " + describe(reply);
        log(command + " → " + describe(reply));
      }, function (error) {
        result.className = "result error";
        result.textContent = "失败 Error: " + (typeof error === "string" ? error : describe(error));
        log(command + " ✗ " + describe(error));
      });
  }

  function facts() {
    var section = document.querySelector("[data-shell-facts]");
    if (!section) return;
    var bridge = window.KWB_APP_SHELL_BRIDGE;
    var inShell = !!(bridge && bridge.isNativeShell);
    /** @type {[string, Node][]} */
    var rows = [
      ["桌面壳 In the shell", el("span", { className: "badge " + (inShell ? "yes" : "no"), text: inShell ? "是 yes" : "否 no" })],
      ["KWB_APP_SHELL_START_URL", el("span", { text: String(window.KWB_APP_SHELL_START_URL === undefined ? "(未设置 unset)" : window.KWB_APP_SHELL_START_URL) })],
      ["__KWB_NATIVE__.core.invoke", el("span", { text: invokeFunction() ? "可用 available" : "无 missing" })],
      ["右键菜单 Context menu attached", el("span", { text: String(!!window.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__) })],
      ["页面地址 Page address", el("span", { text: location.href })],
      ["User-Agent", el("span", { text: navigator.userAgent })],
    ];
    var list = el("dl");
    rows.forEach(function (row) {
      list.appendChild(el("dt", { text: row[0] }));
      list.appendChild(el("dd", {}, [row[1]]));
    });
    section.appendChild(el("h2", { text: "壳层信息 What the shell gives this page" }));
    section.appendChild(list);
    section.appendChild(el("h2", { text: "KWB_APP_SHELL_BRIDGE", style: "margin-top:12px" }));
    section.appendChild(el("pre", { text: bridge === undefined ? "(未设置 unset)" : JSON.stringify(bridge, null, 2) }));
    // The context-menu flag is set after load; show its final value.
    window.addEventListener("load", function () {
      setTimeout(function () {
        list.children[7].textContent = String(!!window.__KWB_NATIVE_CONTEXT_MENU_ATTACHED__);
      }, 50);
    });
  }

  /**
   * @param {string} title
   * @param {string} hint
   * @param {Node[]} body
   */
  function service(title, hint, body) {
    return el("div", { className: "service" }, /** @type {Node[]} */ ([el("h3", { text: title }), el("p", { className: "hint", text: hint })]).concat(body));
  }

  /**
   * @param {string} label
   * @param {() => unknown} onClick
   * @param {boolean} [secondary]
   */
  function button(label, onClick, secondary) {
    var b = el("button", { type: "button", text: label, className: secondary ? "secondary" : "" });
    b.addEventListener("click", function () {
      b.disabled = true;
      Promise.resolve(onClick()).finally(function () { b.disabled = false; });
    });
    return b;
  }

  function services() {
    var section = document.querySelector("[data-services]");
    if (!section) return;

    var url = el("input", { type: "text", value: "https://www.example.com/", "aria-label": "URL" });
    var openResult = el("div", { className: "result" });
    var preset = el("select", { "aria-label": "examples" }, [
      "https://www.example.com/", "mailto:teacher@example.com?subject=%E4%BD%9C%E4%B8%9A", "tel:+86-10-1234-5678",
      "ftp://example.com/not-allowed", "javascript:alert(1)",
    ].map(function (v) { return el("option", { value: v, text: v }); }));
    preset.addEventListener("change", function () { url.value = preset.value; });

    var fileName = el("input", { type: "text", value: "课程笔记.txt", "aria-label": "file name" });
    var fileText = el("textarea", { "aria-label": "file content" });
    fileText.value = "第 1 章 导论\nChapter 1: introduction\n";
    var saveResult = el("div", { className: "result" });
    /**
     * @param {VontaroShell.ByteArray} bytes
     * @param {string | null} name
     */
    function saveBytes(bytes, name) {
      return call("save_download_bytes", { bytes: bytes, filename: name }, saveResult);
    }

    var updateResult = el("div", { className: "result" });
    var retryResult = el("div", { className: "result" });
    var ownMenu = el("div", { className: "own-menu", text: "这里由页面自己处理右键 (preventDefault)。The page handles right-clicks here itself." });
    ownMenu.addEventListener("contextmenu", function (event) {
      event.preventDefault();
      log("页面自己的右键菜单 page's own context menu");
    });

    section.appendChild(el("h2", { text: "原生服务 Native services" }));
    section.appendChild(el("div", { className: "services" }, [
      service("打开外部链接 Open an external link", "open_external_url: 用系统默认程序打开 http(s)、mailto、tel 地址。",
        [el("div", { className: "row" }, [url, preset]),
         el("div", { className: "row" }, [button("打开 Open", function () { return call("open_external_url", { url: url.value }, openResult); })]),
         el("div", { className: "row" }, [el("a", { href: "https://www.example.com/target-blank", target: "_blank", text: "target=_blank 链接 link" })]),
         openResult]),
      service("保存文件 Save a generated file", "save_download_bytes: 保存到“下载”文件夹，同名文件不会被覆盖。",
        [fileName, fileText,
         el("div", { className: "row" }, [
           button("保存文本 Save text", function () {
             return saveBytes(Array.from(new TextEncoder().encode(fileText.value)), fileName.value);
           }),
           button("保存 1 MiB Save 1 MiB", function () {
             var bytes = new Array(1024 * 1024);
             for (var i = 0; i < bytes.length; i++) bytes[i] = i & 0xff;
             return saveBytes(bytes, "demo-1MiB.bin");
           }, true),
           button("无文件名 No name", function () { return saveBytes([104, 105], null); }, true),
         ]),
         saveResult]),
      service("检查更新 Check for updates", "check_and_install_update: 有新版本时下载、校验并安装。",
        [el("div", { className: "row" }, [button("检查更新 Check now", function () { return call("check_and_install_update", {}, updateResult); })]),
         updateResult]),
      service("右键菜单 Context menu", "在文本框里右键：完整编辑菜单；在其他地方：复制和全选，然后是导航、缓存与更新项。",
        [el("textarea", { placeholder: "在此右键 Right-click here", "aria-label": "editable" }),
         el("p", { text: "在这段普通文字上右键。Right-click this plain text." }),
         ownMenu]),
      service("重新连接 Retry the start URL", "retry_start_url: 离线页的“重试”按钮所用的命令。",
        [el("div", { className: "row" }, [button("重试 Retry", function () { return call("retry_start_url", {}, retryResult); }, true)]),
         retryResult]),
    ]));

    // The menu's update item raises this event; the application decides what to do.
    window.addEventListener("kwb-native-check-update", function (event) {
      log("菜单请求检查更新 menu asked for an update check: " + describe(event.detail));
      call("check_and_install_update", {}, updateResult);
    });

    if (!invokeFunction()) {
      section.appendChild(el("p", { className: "hint", text: "未检测到桌面壳：按钮会显示错误。No desktop shell found: the buttons will report an error." }));
    }
  }

  function course() {
    var title = document.querySelector("[data-course-title]");
    var match = location.pathname.match(/\/app\/course\/(\d+)/);
    if (title && match) title.textContent = "课程 " + match[1] + " · Course " + match[1];
  }

  course();
  facts();
  services();
  log("页面已加载 page loaded: " + location.href);
})();
