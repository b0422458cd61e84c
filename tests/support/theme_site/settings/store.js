// The managed app's settings store behind its internal requests, as far as
// its settings module reaches it: "get-setting" answers {value}, the stored
// value or nothing; "set-setting" stores a value, and null unsets the key.
// The store starts from the page address's ?settings= (JSON); the tests
// read back `store` and `requests`, and set `refuse` to the key of a write
// that is to throw.
(() => {
  const start = new URLSearchParams(location.search).get("settings");
  const fixture = { store: start ? JSON.parse(start) : {}, requests: [], refuse: null };
  fixture.request = async (name, { params }) => {
    fixture.requests.push(name + " " + params.key);
    if (name === "get-setting") {
      return Object.prototype.hasOwnProperty.call(fixture.store, params.key) ? { value: fixture.store[params.key] } : {};
    }
    if (name === "set-setting") {
      if (fixture.refuse === params.key) throw new Error("store refused " + params.key);
      if (params.value === null || params.value === undefined) delete fixture.store[params.key];
      else fixture.store[params.key] = params.value;
      return {};
    }
    throw new Error("unknown request " + name);
  };
  window.__fixtureSettings = fixture;
})();
