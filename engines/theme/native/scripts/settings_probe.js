(async () => {
  // A page that holds the access object already answers from it.
  const installed = window.__jxoThemeSettingsV1;
  if (installed && installed.read && installed.write) {
    return { ok: true, cached: true, adapter: installed.adapter, url: installed.url };
  }
  const preferred = "__JXO_PREFERRED_ADAPTER__";
  const order = preferred === "26.707" ? ["26.707", "26.715"] : ["26.715", "26.707"];

  // The scripts the page has loaded, each once, in the order found.
  const loaded = [];
  const seen = new Set();
  const note = (address) => {
    if (typeof address !== "string" || seen.has(address)) return;
    seen.add(address);
    if (address.includes(".js")) loaded.push(address);
  };
  for (const entry of performance.getEntriesByType("resource")) note(entry.name);
  for (const element of document.querySelectorAll("script[src]")) note(element.src);
  for (const element of document.querySelectorAll('link[rel="modulepreload"]')) note(element.href);

  // Every address is fetched once; the body counts whatever the status.
  const texts = new Map();
  let scanned = 0;
  const textOf = async (address) => {
    if (texts.has(address)) return texts.get(address);
    let text = null;
    try {
      text = await (await fetch(address)).text();
    } catch (_) {
      text = null;
    }
    texts.set(address, text);
    if (text !== null) scanned += 1;
    return text;
  };

  const chunkAddress = /(?:^|\/)setting-storage-[A-Za-z0-9_-]+\.js(?:$|[?#])/;
  const chunkMention = /(?:\.\/)?setting-storage-[A-Za-z0-9_-]+\.js/g;
  const lazyChunks = async () => {
    const found = [];
    const had = new Set();
    const keep = (address) => {
      if (had.has(address)) return;
      had.add(address);
      found.push(address);
    };
    for (const address of loaded) if (chunkAddress.test(address)) keep(address);
    for (const address of loaded) {
      const text = await textOf(address);
      if (text === null) continue;
      for (const mention of text.matchAll(chunkMention)) {
        let resolved;
        try {
          resolved = new URL(mention[0], address).href;
        } catch (_) {
          continue;
        }
        keep(resolved);
      }
    }
    return found;
  };

  const quote = "[`'\"]";
  const writeShape = new RegExp(
    "async function (\\w+)\\(e,t\\)\\{await (\\w+)\\(" + quote + "set-setting" + quote +
      ",\\{params:\\{key:e\\.key,value:t\\}\\}\\)\\}");
  const readShape = new RegExp(
    "async function (\\w+)\\(e\\)\\{return\\(await (\\w+)\\(" + quote + "get-setting" + quote +
      ",\\{params:\\{key:e\\.key\\}\\}\\)\\)\\.value\\?\\?e\\.default\\}");
  const exportedAs = (text, local) => {
    const clause = new RegExp("\\b" + local + " as (\\w+)").exec(text);
    return clause ? clause[1] : null;
  };

  const settle = async (adapter, candidates) => {
    for (const url of candidates) {
      const text = await textOf(url);
      if (text === null || !text.includes("set-setting")) continue;
      const write = writeShape.exec(text);
      const read = readShape.exec(text);
      if (!write || !read) continue;
      const writeName = exportedAs(text, write[1]);
      const readName = exportedAs(text, read[1]);
      if (!writeName || !readName) continue;
      let module;
      try {
        module = await import(url);
      } catch (_) {
        continue;
      }
      const writeFunction = module[writeName];
      const readFunction = module[readName];
      if (typeof writeFunction !== "function" || typeof readFunction !== "function") continue;
      window.__jxoThemeSettingsV1 = { read: readFunction, write: writeFunction, url, adapter };
      return { ok: true, cached: false, adapter, url, checked: scanned };
    }
    return null;
  };

  for (const adapter of order) {
    const candidates = adapter === "26.715" ? await lazyChunks() : loaded;
    const found = await settle(adapter, candidates);
    if (found) return found;
  }
  return {
    ok: false,
    error: "settings module not found (adapters " + order.join(", ") + "; " + scanned + " chunks scanned)",
  };
})()
