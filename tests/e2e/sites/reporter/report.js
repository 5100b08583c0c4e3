// Tells the fixture server what this document sees; the test reads it back.
window.kwbReport = function (body) {
  return fetch("/report", { method: "POST", body: JSON.stringify(body) });
};
window.kwbPageFacts = function (kind) {
  return {
    kind: kind,
    href: location.href,
    userAgent: navigator.userAgent,
    startUrl: window.KWB_APP_SHELL_START_URL === undefined ? null : window.KWB_APP_SHELL_START_URL,
    hasBridge: typeof window.KWB_APP_SHELL_BRIDGE === "object" && window.KWB_APP_SHELL_BRIDGE !== null,
  };
};
