// The composer overflow annotator. The managed app's composer (an outer
// surface around an editable element) reuses the same nodes for its
// single-line and its multi-line layout, so a stylesheet cannot tell from the
// mark-up which wrapper scrolls. This module measures the native scroll
// structure and marks the outer shell, the editor's own scroll root and the
// scrolling lanes between them, plus the composer's mode; the hardening
// stylesheet fixes their overflow by those marks.
//
// Both functions are self-contained: the payload builder turns this module
// into one expression inside the theme runtime, so nothing may live at module
// scope.

// The composer surfaces under `scope` (a document or an element): those the
// managed app marks, else every surface that holds an editor.
export function selectComposerSurfaces(scope) {
  const surfaceClass = ".composer-surface-chrome";
  const editor = '.ProseMirror[contenteditable="true"], [contenteditable="true"], textarea';
  const surfaces = [];
  const seen = new Set();
  const add = (surface) => {
    if (surface && !seen.has(surface)) {
      seen.add(surface);
      surfaces.push(surface);
    }
  };
  for (const marked of scope.querySelectorAll("[data-morva-composer]")) add(marked.closest(surfaceClass));
  for (const surface of scope.querySelectorAll("[data-morva-composer-root] " + surfaceClass)) add(surface);
  if (surfaces.length > 0) return surfaces;
  return Array.from(scope.querySelectorAll(surfaceClass)).filter((surface) => surface.querySelector(editor) !== null);
}

// The annotate function: called with a list of composer surfaces, it sets
// `overflowAttribute` ("shell", "lane", "editor") and `modeAttribute`
// ("scrolling", "single-line") where they differ and takes them away where
// they are no longer wanted. Its `invalidate` empties the cache of
// classifications, which otherwise holds while a composer's structure and the
// viewport stay the same.
export function createComposerOverflowAnnotator(options) {
  const roleAttribute = options.overflowAttribute;
  const modeAttribute = options.modeAttribute;
  const readStyle = options.readStyle;
  const viewportSignature = options.viewportSignature;
  const start = '[data-morva-composer], .ProseMirror[contenteditable="true"], [contenteditable="true"], textarea';
  const laneClass = /^!?overflow-y-(?:auto|scroll)$/;

  // Composer to its last classification; an entry never keeps a composer alive.
  let cache = new WeakMap();
  // The nodes this annotator gave a role, and the composers it gave a mode.
  const roled = new Set();
  const moded = new Set();

  const scrolls = (overflowY) => overflowY === "auto" || overflowY === "scroll";
  const overflowOf = (node) => {
    const style = readStyle(node);
    return style ? String(style.overflowY) : "";
  };
  const bounded = (style) => {
    const maxHeight = style ? String(style.maxHeight) : "none";
    if (maxHeight === "none") return false;
    const value = Number.parseFloat(maxHeight);
    return Number.isFinite(value) && value > 0;
  };
  const signatureOf = (composer, path) => {
    const nodes = [composer].concat(path).map((node) => {
      const className = typeof node.className === "string" ? node.className : "";
      return node.tagName + "\u0000" + className + "\u0000" + (node.getAttribute("style") || "");
    });
    return String(viewportSignature()) + "\u0001" + nodes.join("\u0002");
  };
  const samePath = (a, b) => a.length === b.length && a.every((node, index) => node === b[index]);

  const classify = (composer, path, signature) => {
    // The hardening stylesheet changes computed overflow through the two
    // attributes, so they are taken away while the native styles are read.
    const notedRoles = [];
    for (const node of roled) {
      if (node !== composer && !composer.contains(node)) continue;
      const value = node.getAttribute(roleAttribute);
      if (value === null) continue;
      notedRoles.push([node, value]);
      node.removeAttribute(roleAttribute);
    }
    const notedMode = composer.getAttribute(modeAttribute);
    if (notedMode !== null) composer.removeAttribute(modeAttribute);

    const nativeOverflow = new Map();
    let fallback = null;
    let scrollRoot = null;
    for (const node of path) {
      const style = readStyle(node);
      const overflowY = style ? String(style.overflowY) : "";
      nativeOverflow.set(node, overflowY);
      if (!scrolls(overflowY)) continue;
      if (fallback === null) fallback = node;
      if (bounded(style)) {
        scrollRoot = node;
        break;
      }
    }
    if (scrollRoot === null) scrollRoot = fallback;

    const roles = new Map([[composer, "shell"]]);
    if (scrollRoot !== null) {
      roles.set(scrollRoot, "editor");
      for (const node of path.slice(path.indexOf(scrollRoot) + 1)) {
        const overflowY = nativeOverflow.has(node) ? nativeOverflow.get(node) : overflowOf(node);
        const tokens = typeof node.className === "string" ? node.className.split(/\s+/) : [];
        if (scrolls(overflowY) || tokens.some((token) => laneClass.test(token))) roles.set(node, "lane");
      }
    }

    for (const [node, value] of notedRoles) {
      if (node.getAttribute(roleAttribute) !== value) node.setAttribute(roleAttribute, value);
    }
    if (notedMode !== null && composer.getAttribute(modeAttribute) !== notedMode) {
      composer.setAttribute(modeAttribute, notedMode);
    }

    const classification = { path, signature, roles, mode: scrollRoot !== null ? "scrolling" : "single-line" };
    cache.set(composer, classification);
    return classification;
  };

  // The attribute taken from the remembered nodes no longer wanted, and set
  // where the wanted value differs.
  const reconcile = (attribute, remembered, wanted) => {
    for (const node of remembered) {
      if (wanted.has(node)) continue;
      if (node.hasAttribute(attribute)) node.removeAttribute(attribute);
      remembered.delete(node);
    }
    for (const [node, value] of wanted) {
      if (node.getAttribute(attribute) !== value) node.setAttribute(attribute, value);
      remembered.add(node);
    }
  };

  const annotate = (composers) => {
    const wantedRoles = new Map();
    const wantedModes = new Map();
    for (const composer of composers) {
      const first = composer.querySelector(start);
      if (first === null) continue;
      const path = [];
      for (let node = first; node !== null && node !== composer; node = node.parentElement) path.push(node);
      const signature = signatureOf(composer, path);
      let classification = cache.get(composer);
      if (!classification || classification.signature !== signature || !samePath(classification.path, path)) {
        classification = classify(composer, path, signature);
      }
      for (const [node, role] of classification.roles) wantedRoles.set(node, role);
      wantedModes.set(composer, classification.mode);
    }

    reconcile(roleAttribute, roled, wantedRoles);
    reconcile(modeAttribute, moded, wantedModes);
  };
  annotate.invalidate = () => {
    cache = new WeakMap();
  };
  return annotate;
}
