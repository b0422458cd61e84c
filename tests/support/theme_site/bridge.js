// The managed app's window bridge, as far as the theme runtime asks it: the
// version query answers the appVersion given in the page's address
// (?appVersion=26.715.3); without one the page has no bridge.
(() => {
  const version = new URLSearchParams(location.search).get("appVersion");
  if (version === null) return;
  window.electronBridge = { getSentryInitOptions: () => ({ appVersion: version, environment: "fixture" }) };
})();
