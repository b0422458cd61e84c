// The theme runtime, evaluated in each window of the managed app. It applies
// one theme to the live page: the stylesheet, custom properties, decorative
// mark-up in two layers (the overlay above the interface, the stage under the
// main content), annotations that let stylesheets reach icons, the workspace
// logo and the composer's scroll structure, the Windows menu strip's
// correction, a clock and a one-shot intro.
//
// Three rules hold throughout: evaluating it again (same theme or another)
// replaces the installation in place; cleanup() removes everything it added
// and nothing the page set itself; and nothing is written without comparing
// with the current value first, since an equal write still costs the page a
// style recalculation and shows as a flash.
((cssText, themeConfig, chromeHtml, motionAssets) => {
  "use strict";
  const VERSION = __VYT_VERSION_JSON__;
  const STAMP = __VYT_STAMP_JSON__;
  const { createComposerOverflowAnnotator, selectComposerSurfaces } = __VYT_COMPOSER_OVERFLOW_HELPERS__;
  const RUNTIME_CSS = __VYT_RUNTIME_CSS_JSON__;

  const win = window;
  const doc = document;
  const STATE_KEY = "__MORVA_THEME_STUDIO__";
  const DISABLED_KEY = "__MORVA_THEME_STUDIO_DISABLED__";
  const ROOT_CLASS = "morva-theme-studio";

  // The managed app's page as the runtime reads it: every selector and marker
  // it relies on. A change of that page is met here.
  const PAGE = Object.freeze({
    mainSurfaceByAttribute: "main[data-app-shell-main-surface]",
    mainSurfaceByClass: "main.main-surface",
    sidebar: ".app-shell-left-panel",
    menuStrip: ".app-header-tint.group\\/application-menu-top-bar",
    menuControls: 'button, [role="button"]',
    roleMain: '[role="main"]',
    homeIcon: '[data-testid="home-icon"]',
    homeSuggestions: ".group\\/home-suggestions",
    homeCards: ":scope .group\\/home-suggestions .grid > div",
    sidebarButtons: "button",
    searchControls: '[aria-label="搜索"], [aria-label="Search"]',
    settingsControls: '[aria-label="设置"], [aria-label="Settings"]',
    projectCandidates: 'button, a, [role="button"], [data-project-row], [data-app-action-sidebar-project-row]',
    projectRow: "[data-project-row], [data-app-action-sidebar-project-row]",
    projectIconSlot: '[data-sidebar-project-drop-zone="project-icon"] svg',
    composer: ".composer-surface-chrome",
    composerStyled: '[data-morva-composer], .ProseMirror[contenteditable="true"], [contenteditable="true"], textarea',
  });

  // Names the runtime owns in the page.
  const ID = { style: "vyt-style", chrome: "vyt-chrome", stage: "vyt-stage", intro: "vyt-intro" };
  const ATTR = {
    theme: "data-vyt-theme",
    shell: "data-vyt-shell",
    stamp: "data-vyt-stamp",
    compat: "data-vyt-main-surface-compat",
    menuRegion: "data-vyt-menu-region",
    overflow: "data-vyt-composer-overflow",
    mode: "data-vyt-composer-mode",
    icon: "data-vyt-icon",
    glyph: "data-vyt-glyph",
    logo: "data-vyt-logo",
    layer: "data-vyt-layer",
    text: "data-vyt-text",
    clock: "data-vyt-clock",
    videoError: "data-vyt-video-error",
  };
  const CLASS = { menuBar: "vyt-windows-menu-bar", home: "vyt-home", homeShell: "vyt-home-shell" };
  const OBSERVED_ATTRIBUTES = ["class", "style", "data-theme", "data-appearance", "data-color-mode"];
  const DEBOUNCE_MS = 180;
  const PERIOD_MS = 4000;
  const CLOCK_MS = 1000;

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const config = isObject(themeConfig) ? themeConfig : {};
  const motion = isObject(motionAssets) ? motionAssets : {};
  const colors = isObject(config.colors) ? config.colors : {};
  const strings = isObject(config.strings) ? config.strings : {};
  const themeId = config.id === undefined || config.id === null || config.id === "" ? "custom" : String(config.id);
  const styleText = (typeof cssText === "string" ? cssText : "") + "\n\n" + RUNTIME_CSS;

  // ---- guarded writes -------------------------------------------------------

  const setAttr = (node, name, value) => {
    if (node.getAttribute(name) !== value) node.setAttribute(name, value);
  };
  const removeAttr = (node, name) => {
    if (node.hasAttribute(name)) node.removeAttribute(name);
  };
  const addClass = (node, name) => {
    if (!node.classList.contains(name)) node.classList.add(name);
  };
  // An emptied class attribute goes too, so that the page's mark-up is as it was.
  const removeClass = (node, name) => {
    if (!node.classList.contains(name)) return;
    node.classList.remove(name);
    if (node.getAttribute("class") === "") node.removeAttribute("class");
  };
  const toggleClass = (node, name, on) => (on ? addClass(node, name) : removeClass(node, name));
  const setText = (node, value) => {
    if (node.textContent !== value) node.textContent = value;
  };
  const setInlineStyle = (node, property, value) => {
    if (node.style.getPropertyValue(property) === value) return;
    if (value === "") node.style.removeProperty(property);
    else node.style.setProperty(property, value);
  };
  const each = (selector, scope = doc) => Array.from(scope.querySelectorAll(selector));
  const removeAttrEverywhere = (name) => each("[" + name + "]").forEach((node) => node.removeAttribute(name));
  const removeClassEverywhere = (name) => each("." + name).forEach((node) => removeClass(node, name));
  const removeById = (id) => {
    const node = doc.getElementById(id);
    if (node) node.remove();
  };
  const matchesMedia = (query) => {
    try {
      return win.matchMedia(query).matches === true;
    } catch (_) {
      return false;
    }
  };
  const pad2 = (value) => String(value).padStart(2, "0");

  // A text as a CSS string: quotation mark and backslash escaped, a line
  // break as \A, every other control character as a hex escape. (A JSON
  // literal would not do: CSS reads \n or \t as the letters n and t.)
  const cssString = (text) => {
    let out = '"';
    for (const character of text) {
      const code = character.codePointAt(0);
      if (character === '"' || character === "\\") out += "\\" + character;
      else if (code === 0x0a) out += "\\A ";
      else if (code < 0x20 || (code >= 0x7f && code <= 0x9f)) out += "\\" + code.toString(16).toUpperCase() + " ";
      else out += character;
    }
    return out + '"';
  };

  // ---- the chrome mark-up ---------------------------------------------------

  // Themes bring decorative mark-up, never script: whatever could run script
  // or leave the page is taken out while the mark-up is still inert.
  const BLOCKED_ELEMENTS = new Set([
    "script", "iframe", "frame", "object", "embed", "base", "meta", "link", "form", "animate", "set",
  ]);
  const URL_ATTRIBUTES = new Set(["href", "src", "action", "formaction", "poster"]);
  const unsafeUrl = (value) => {
    const url = value.replace(/[\u0000-\u0020\u007f-\u009f]/g, "").toLowerCase();
    if (url.startsWith("javascript:") || url.startsWith("vbscript:")) return true;
    return url.startsWith("data:") && !url.startsWith("data:image/");
  };
  const sanitize = (fragment) => {
    const walker = doc.createTreeWalker(fragment, NodeFilter.SHOW_ELEMENT);
    const blocked = [];
    for (let node = walker.nextNode(); node !== null; node = walker.nextNode()) {
      if (BLOCKED_ELEMENTS.has(node.localName.toLowerCase())) {
        blocked.push(node);
        continue;
      }
      for (const attribute of Array.from(node.attributes)) {
        const name = attribute.localName.toLowerCase();
        if (name.startsWith("on") || name === "srcdoc" || (URL_ATTRIBUTES.has(name) && unsafeUrl(attribute.value))) {
          node.removeAttributeNode(attribute);
        }
      }
      if (node.localName === "template" && node.content) sanitize(node.content);
    }
    for (const node of blocked) node.remove();
  };
  // A layer: its nodes, kept inert until copied into the page, and their
  // mark-up as text.
  const layerOf = (nodes) => {
    const holder = doc.createElement("template");
    for (const node of Array.from(nodes)) holder.content.appendChild(node.cloneNode(true));
    return { fragment: holder.content, markup: holder.innerHTML };
  };
  // The overlay is the first "overlay" layer's content; without one, the
  // whole mark-up unless there is a "stage" layer. The stage is the first
  // "stage" layer's content.
  const splitChrome = (markup) => {
    const template = doc.createElement("template");
    template.innerHTML = markup;
    sanitize(template.content);
    const overlayHost = template.content.querySelector("[" + ATTR.layer + '="overlay"]');
    const stageHost = template.content.querySelector("[" + ATTR.layer + '="stage"]');
    let overlay;
    if (overlayHost) overlay = layerOf(overlayHost.childNodes);
    else if (stageHost) overlay = layerOf([]);
    else overlay = layerOf(template.content.childNodes);
    return { overlay, stage: stageHost ? layerOf(stageHost.childNodes) : layerOf([]) };
  };
  const fillLayer = (layer, part) => {
    layer.replaceChildren(doc.importNode(part.fragment, true));
    layer.setAttribute(ATTR.stamp, STAMP);
  };
  const fillTexts = (layer) => {
    for (const node of each("[" + ATTR.text + "]", layer)) {
      const value = strings[node.getAttribute(ATTR.text)];
      if (typeof value === "string") setText(node, value);
    }
  };

  // ---- the managed app's version and the logo -------------------------------

  const readAppVersion = () => {
    try {
      const bridge = win.electronBridge;
      const ask = bridge ? bridge.getSentryInitOptions : undefined;
      const options = typeof ask === "function" ? ask.call(bridge) : null;
      const version = options ? options.appVersion : undefined;
      return typeof version === "string" && /^\d+\./.test(version) ? version : null;
    } catch (_) {
      return null;
    }
  };
  // Whether `version` is at least `floor`, component by component of the
  // floor; a missing or non-numeric component counts as 0.
  const atLeast = (version, floor) => {
    const have = version.split(".");
    const want = floor.split(".");
    for (let index = 0; index < want.length; index += 1) {
      const a = /^\d+$/.test(have[index] || "") ? Number(have[index]) : 0;
      const b = /^\d+$/.test(want[index]) ? Number(want[index]) : 0;
      if (a !== b) return a > b;
    }
    return true;
  };

  // ---- icons (the composed stylesheet decides the extended ones) ------------

  const SIDEBAR_LABELS = [
    ["new-task", ["新建任务", "New task"]],
    ["scheduled", ["已安排", "Scheduled"]],
    ["plugins", ["插件", "Plugins", "技能", "Skills"]],
    ["sites", ["站点", "Sites"]],
    ["pull-request", ["拉取请求", "Pull request"]],
    ["chat", ["聊天", "Chat"]],
    ["settings", ["设置", "Settings"]],
  ];
  const EXTENDED_ICONS = ["settings", "folder"];
  const HOME_CARD_ICONS = ["explore", "build", "review", "fix"];
  const PROJECT_HINT = /(?:folder|project[-_\s]?(?:row|item|link|button)|文件夹)/i;

  const controlText = (node) => (node.textContent || "").replace(/\s+/g, " ").trim();
  const textOf = (value) => (typeof value === "string" ? value : "");
  const labelIcon = (text) => {
    for (const [icon, labels] of SIDEBAR_LABELS) {
      for (const label of labels) {
        if (text === label) return icon;
        const next = text.charAt(label.length);
        if (text.startsWith(label) && (next === " " || next === "⌘")) return icon;
      }
    }
    return null;
  };
  const isProjectControl = (node) => {
    if (node.matches(PAGE.projectRow)) return true;
    if (node.parentElement && node.parentElement.closest(PAGE.projectRow)) return true;
    const hints = [
      textOf(node.getAttribute("aria-label")),
      textOf(node.getAttribute("data-testid")),
      textOf(node.getAttribute("title")),
      textOf(node.className),
    ];
    return PROJECT_HINT.test(hints.join(" "));
  };

  // ---- installation ---------------------------------------------------------

  win[DISABLED_KEY] = false;
  const previous = isObject(win[STATE_KEY]) ? win[STATE_KEY] : null;

  // Every source of work of an installation: observer, timers, listeners.
  const stopSources = (old) => {
    try {
      if (old.observer) old.observer.disconnect();
    } catch (_) {}
    clearInterval(old.timer);
    clearInterval(old.clock);
    if (isObject(old.scheduler) && old.scheduler.timeout) {
      clearTimeout(old.scheduler.timeout);
      old.scheduler.timeout = null;
    }
    try {
      if (old.resizeHandler) win.removeEventListener("resize", old.resizeHandler);
    } catch (_) {}
    try {
      if (old.mediaQuery && old.mediaHandler) old.mediaQuery.removeEventListener("change", old.mediaHandler);
    } catch (_) {}
  };
  const removeAppliedVars = (list) => {
    const root = doc.documentElement;
    if (!root || !Array.isArray(list)) return;
    for (const name of list) root.style.removeProperty(name);
    if (root.getAttribute("style") === "") root.removeAttribute("style");
  };

  if (previous) stopSources(previous);
  // The first pass of a new theme measures the shell's real base padding.
  removeClassEverywhere(CLASS.menuBar);
  removeAttrEverywhere(ATTR.menuRegion);
  if (previous) removeAppliedVars(previous.appliedVars);
  // An old theme's intro must not outlive it, and would keep the new one from
  // starting; with the same stamp the running intro goes on.
  if (previous && previous.stamp !== STAMP) removeById(ID.intro);
  // The new theme decides afresh which glyphs it can render.
  [ATTR.glyph, ATTR.icon, ATTR.logo, ATTR.overflow, ATTR.mode].forEach(removeAttrEverywhere);

  const layers = splitChrome(typeof chromeHtml === "string" ? chromeHtml : "");
  const annotateComposers = createComposerOverflowAnnotator({
    overflowAttribute: ATTR.overflow,
    modeAttribute: ATTR.mode,
    readStyle: (node) => win.getComputedStyle(node),
    viewportSignature: () => win.innerWidth + "x" + win.innerHeight,
  });
  const appVersion = readAppVersion();
  const workLogo = appVersion !== null && !atLeast(appVersion, "26.715") ? "dorvane-work" : "dorvane";
  const supportedIcons = new Set(
    EXTENDED_ICONS.filter((icon) => new RegExp("data-vyt-glyph\\s*=\\s*[\"']" + icon + "[\"']").test(styleText)),
  );

  const appliedVars = [];
  const applied = new Set();
  const state = {
    ensure: null,
    cleanup: null,
    observer: null,
    timer: null,
    clock: null,
    scheduler: { timeout: null },
    resizeHandler: null,
    mediaQuery: null,
    mediaHandler: null,
    appliedVars,
    homeSticky: null,
    stamp: STAMP,
    version: VERSION,
    themeId,
    selectors: PAGE,
  };
  // The overlay container this installation placed last, and where.
  let overlayPlaced = { node: null, rect: null };
  let foreignSignature = "";

  const active = () => win[DISABLED_KEY] !== true && win[STATE_KEY] === state;

  const setVar = (name, value) => {
    const root = doc.documentElement;
    if (!applied.has(name)) {
      applied.add(name);
      appliedVars.push(name);
    }
    if (root.style.getPropertyValue(name) !== value || root.style.getPropertyPriority(name) !== "") {
      root.style.setProperty(name, value);
    }
  };
  // The root's inline properties that are not this installation's own.
  const rootForeignSignature = () => {
    const style = doc.documentElement ? doc.documentElement.style : null;
    if (!style) return "";
    const names = [];
    for (let index = 0; index < style.length; index += 1) {
      if (!applied.has(style[index])) names.push(style[index]);
    }
    names.sort();
    return names
      .map((name) => name + ":" + style.getPropertyValue(name) + "!" + style.getPropertyPriority(name))
      .join(";");
  };

  // ---- the passes -----------------------------------------------------------

  const shellMode = (root, body) => {
    const classes = (textOf(root.className) + " " + textOf(body.className)).toLowerCase();
    if (/\b(dark|theme-dark|appearance-dark)\b/.test(classes)) return "dark";
    if (/\b(light|theme-light|appearance-light)\b/.test(classes)) return "light";
    const marked = [
      root.getAttribute("data-theme"),
      root.getAttribute("data-appearance"),
      root.getAttribute("data-color-mode"),
      body.getAttribute("data-theme"),
    ].find((value) => typeof value === "string" && value !== "");
    if (marked) {
      const value = marked.toLowerCase();
      if (value.includes("dark")) return "dark";
      if (value.includes("light")) return "light";
    }
    return matchesMedia("(prefers-color-scheme: dark)") ? "dark" : "light";
  };

  // The main surface; the runtime marks the class on one that the managed
  // app marks by attribute, and only it takes that class away again.
  const releaseCompat = (node) => {
    removeClass(node, "main-surface");
    removeAttr(node, ATTR.compat);
  };
  const resolveMainSurface = () => {
    const main = doc.querySelector(PAGE.mainSurfaceByAttribute) || doc.querySelector(PAGE.mainSurfaceByClass);
    for (const node of each("[" + ATTR.compat + "]")) if (node !== main) releaseCompat(node);
    if (main && !main.classList.contains("main-surface")) {
      addClass(main, "main-surface");
      setAttr(main, ATTR.compat, "true");
    }
    return main;
  };

  // The Windows menu strip above the sidebar and the main surface: taken out
  // of the flex flow, with the same height added to both surfaces' padding so
  // that their own backgrounds reach behind it.
  const integrateMenu = (mainSurface) => {
    const strip = doc.querySelector(PAGE.menuStrip);
    const row = strip ? strip.nextElementSibling : null;
    const childOf = (test) => (row ? Array.from(row.children).find(test) || null : null);
    const sidebar = childOf((node) => node.localName === "aside" && node.classList.contains("app-shell-left-panel"));
    const main = childOf((node) => node.localName === "main" && node.classList.contains("main-surface"));
    const box = strip ? strip.getBoundingClientRect() : null;
    const corrected = strip ? strip.classList.contains(CLASS.menuBar) : false;
    const eligible =
      strip !== null && sidebar !== null && main !== null && main === mainSurface && box.width > 0 && box.height > 0;
    for (const node of each("." + CLASS.menuBar)) if (!(eligible && node === strip)) removeClass(node, CLASS.menuBar);
    for (const node of each("[" + ATTR.menuRegion + "]")) {
      if (!(eligible && node !== strip && strip.contains(node))) node.removeAttribute(ATTR.menuRegion);
    }
    if (!eligible) return;
    const offset = corrected ? box.height : 0;
    const basePadding = (node) => {
      const padding = Number.parseFloat(win.getComputedStyle(node).paddingTop);
      return Math.max(0, (Number.isFinite(padding) ? padding : 0) - offset) + "px";
    };
    setVar("--vyt-windows-menu-height", box.height + "px");
    setVar("--vyt-windows-sidebar-padding-top", basePadding(sidebar));
    setVar("--vyt-windows-main-padding-top", basePadding(main));
    addClass(strip, CLASS.menuBar);
    setVar("--vyt-windows-sidebar-foreground", win.getComputedStyle(sidebar).color);
    setVar("--vyt-windows-main-foreground", win.getComputedStyle(main).color);
    const edge = sidebar.getBoundingClientRect().right;
    for (const control of each(PAGE.menuControls, strip)) {
      const rect = control.getBoundingClientRect();
      setAttr(control, ATTR.menuRegion, rect.left + rect.width / 2 <= edge ? "sidebar" : "main");
    }
  };

  // The home route; only positive signals move it, so that transient
  // mark-up (portals, dialogs) never toggles the theme's home classes.
  const findHome = (sticky) => {
    const icon = doc.querySelector(PAGE.homeIcon);
    if (icon) return icon.closest(PAGE.roleMain);
    for (const candidate of each(PAGE.roleMain)) {
      if (candidate.querySelector(PAGE.homeSuggestions)) return candidate;
    }
    if (sticky && sticky.isConnected) return sticky;
    return null;
  };

  // Icon annotation: `data-vyt-icon` on the control, the same name in
  // `data-vyt-glyph` on the one svg a theme may replace.
  const glyphTarget = (control, icon) => {
    if (icon === "folder") {
      const slot = control.querySelector(PAGE.projectIconSlot);
      if (slot) return slot;
    }
    return control.querySelector("svg");
  };
  const tagIcon = (control, icon) => {
    if (EXTENDED_ICONS.includes(icon) && !supportedIcons.has(icon)) return;
    const target = glyphTarget(control, icon);
    if (!target) return;
    const marked = each("svg[" + ATTR.glyph + "]", control);
    const healthy =
      control.getAttribute(ATTR.icon) === icon &&
      target.getAttribute(ATTR.glyph) === icon &&
      marked.every((svg) => svg === target);
    if (healthy) return;
    for (const svg of marked) if (svg !== target) svg.removeAttribute(ATTR.glyph);
    setAttr(control, ATTR.icon, icon);
    setAttr(target, ATTR.glyph, icon);
  };
  const clearIcon = (control) => {
    removeAttr(control, ATTR.icon);
    for (const svg of each("svg[" + ATTR.glyph + "]", control)) svg.removeAttribute(ATTR.glyph);
  };
  const logoVariant = (text) => {
    if (/^morva$/i.test(text)) return "morva";
    if (/^dorvane(?: ?(?:工作|work))?$/i.test(text)) return workLogo;
    return null;
  };
  const firstUntagged = (scope, selector, accept) =>
    each(selector, scope).find((node) => !node.hasAttribute(ATTR.icon) && accept(node)) || null;

  const annotateIcons = (home) => {
    const sidebar = doc.querySelector(PAGE.sidebar);
    if (sidebar) {
      for (const button of each(PAGE.sidebarButtons, sidebar)) {
        if (button.hasAttribute(ATTR.icon)) continue;
        const text = controlText(button);
        if (logoVariant(text) !== null) {
          clearIcon(button);
          continue;
        }
        if (isProjectControl(button)) continue;
        const icon = labelIcon(text);
        if (icon) tagIcon(button, icon);
      }
      const search = firstUntagged(sidebar, PAGE.searchControls, (node) => !isProjectControl(node));
      if (search) tagIcon(search, "search");
      const settings = firstUntagged(sidebar, PAGE.settingsControls, (node) => !isProjectControl(node));
      if (settings) tagIcon(settings, "settings");
      for (const control of each(PAGE.projectCandidates, sidebar)) {
        if (logoVariant(controlText(control)) !== null) continue;
        const row = control.parentElement ? control.parentElement.closest(PAGE.projectRow) : null;
        if (row && row !== control) continue;
        if (isProjectControl(control)) tagIcon(control, "folder");
      }
      for (const button of each(PAGE.sidebarButtons, sidebar)) {
        const variant = logoVariant(controlText(button));
        if (variant !== null) {
          clearIcon(button);
          setAttr(button, ATTR.logo, variant);
        } else {
          removeAttr(button, ATTR.logo);
        }
      }
    }
    const composer = doc.querySelector(PAGE.composer);
    if (composer) {
      for (const button of each("button", composer)) {
        if (button.hasAttribute(ATTR.icon)) continue;
        const label = textOf(button.getAttribute("aria-label"));
        if (label.includes("添加文件") || label.toLowerCase().includes("add file")) tagIcon(button, "attach");
        else if (label.includes("听写") || /dictat/i.test(label)) tagIcon(button, "mic");
        else if (button.querySelector("svg") && /sol|spark|morva|vqz/i.test(button.textContent || "")) {
          tagIcon(button, "model");
        }
      }
    }
    if (home) {
      each(PAGE.homeCards, home)
        .slice(0, HOME_CARD_ICONS.length)
        .forEach((card, index) => {
          const button = firstUntagged(card, "button", () => true);
          if (button) tagIcon(button, HOME_CARD_ICONS[index]);
        });
    }
  };

  // Run inside the mutation observer, before the page paints: a project row
  // whose svg React just replaced gets its glyph back without a frame of the
  // native icon.
  const repairProjectGlyphs = (node) => {
    if (!supportedIcons.has("folder")) return;
    const element = node.nodeType === Node.ELEMENT_NODE ? node : node.parentElement;
    if (!element) return;
    const rows = new Set();
    const own = element.closest(PAGE.projectRow);
    if (own) rows.add(own);
    for (const row of each(PAGE.projectRow, element)) rows.add(row);
    for (const row of rows) tagIcon(row, "folder");
  };

  // A layer's container in `parent`, made afresh where it is missing or lies
  // elsewhere.
  const layerHost = (id, parent, cssText, place) => {
    const found = doc.getElementById(id);
    if (found && found.parentElement === parent) return found;
    if (found) found.remove();
    const host = doc.createElement("div");
    host.id = id;
    host.setAttribute("aria-hidden", "true");
    host.style.cssText = cssText;
    place(host);
    return host;
  };

  const ensureStage = (main, home) => {
    if (layers.stage.markup === "") {
      removeById(ID.stage);
      return;
    }
    if (!main) return;
    const stage = layerHost(
      ID.stage,
      main,
      "position: absolute; inset: 0; z-index: 0; pointer-events: none; overflow: hidden;",
      (host) => main.insertBefore(host, main.firstChild),
    );
    if (stage.getAttribute(ATTR.stamp) !== STAMP) fillLayer(stage, layers.stage);
    fillTexts(stage);
    toggleClass(stage, CLASS.homeShell, home !== null);
  };

  const ensureOverlay = (main, home, root, body) => {
    const wanted = layers.overlay.markup !== "" && main !== null;
    const existing = doc.getElementById(ID.chrome);
    if (existing) setInlineStyle(existing, "display", wanted ? "" : "none");
    if (layers.overlay.markup === "") {
      removeById(ID.chrome);
      return;
    }
    if (!wanted) return;
    const overlay = layerHost(
      ID.chrome,
      body,
      "position: fixed; pointer-events: none; overflow: hidden; z-index: 31;",
      (host) => body.appendChild(host),
    );
    // A new container has no position yet, whatever was written before.
    if (overlay !== overlayPlaced.node) overlayPlaced = { node: overlay, rect: null };
    if (overlay.getAttribute(ATTR.stamp) !== STAMP) fillLayer(overlay, layers.overlay);
    fillTexts(overlay);
    const box = main.getBoundingClientRect();
    const rect = [box.left, box.top, box.width, box.height].map((value) => Math.round(value) + "px");
    const last = overlayPlaced.rect;
    if (last === null || rect.some((value, index) => value !== last[index])) {
      ["left", "top", "width", "height"].forEach((property, index) => setInlineStyle(overlay, property, rect[index]));
      overlayPlaced.rect = rect;
    }
    toggleClass(overlay, CLASS.homeShell, home !== null);
    setAttr(overlay, ATTR.shell, root.getAttribute(ATTR.shell) || "light");
  };

  const ensure = () => {
    if (!active()) return;
    const root = doc.documentElement;
    const body = doc.body;
    if (!root || !body) return;

    addClass(root, ROOT_CLASS);
    setAttr(root, ATTR.theme, themeId);
    setAttr(root, ATTR.shell, shellMode(root, body));
    for (const [key, value] of Object.entries(colors)) setVar("--vyt-color-" + key, String(value));
    for (const [key, value] of Object.entries(strings)) setVar("--vyt-str-" + key, cssString(String(value)));

    let style = doc.getElementById(ID.style);
    if (!style) {
      style = doc.createElement("style");
      style.id = ID.style;
      (doc.head || root).appendChild(style);
    }
    if (style.getAttribute(ATTR.stamp) !== STAMP) {
      style.textContent = styleText;
      style.setAttribute(ATTR.stamp, STAMP);
    }

    const main = resolveMainSurface();
    integrateMenu(main);

    const home = findHome(state.homeSticky);
    state.homeSticky = home;
    for (const node of each("." + CLASS.home)) if (node !== home) removeClass(node, CLASS.home);
    if (home) addClass(home, CLASS.home);
    if (main) toggleClass(main, CLASS.homeShell, home !== null);

    annotateIcons(home);
    annotateComposers(selectComposerSurfaces(doc));

    ensureStage(main, home);
    ensureOverlay(main, home, root, body);
  };

  const scheduleEnsure = () => {
    if (state.scheduler.timeout) clearTimeout(state.scheduler.timeout);
    state.scheduler.timeout = setTimeout(() => {
      state.scheduler.timeout = null;
      ensure();
    }, DEBOUNCE_MS);
  };

  // A style change away from the composer never needs a pass.
  const composerStyleChange = (node) =>
    node.nodeType === Node.ELEMENT_NODE &&
    (node.closest(PAGE.composer) !== null || node.querySelector(PAGE.composerStyled) !== null);

  const onMutations = (records) => {
    if (!active()) return;
    const overlay = doc.getElementById(ID.chrome);
    for (const record of records) {
      const target = record.target;
      if (overlay && overlay.contains(target)) continue;
      if (record.type === "attributes" && record.attributeName === "style") {
        if (target === doc.documentElement) {
          const signature = rootForeignSignature();
          if (signature === foreignSignature) continue;
          foreignSignature = signature;
        } else if (!composerStyleChange(target)) {
          continue;
        }
      }
      if (record.type === "childList") {
        repairProjectGlyphs(target);
        for (const added of record.addedNodes) repairProjectGlyphs(added);
      }
      annotateComposers.invalidate();
      scheduleEnsure();
      return;
    }
  };

  const tickClock = () => {
    if (!active()) return;
    const overlay = doc.getElementById(ID.chrome);
    const clock = overlay ? overlay.querySelector("[" + ATTR.clock + "]") : null;
    if (!clock) return;
    const now = new Date();
    setText(clock, pad2(now.getHours()) + ":" + pad2(now.getMinutes()) + ":" + pad2(now.getSeconds()));
  };

  // ---- the intro ------------------------------------------------------------

  const introDuration = (rootStyle) => {
    const match = /^(\d+(?:\.\d+)?)(ms|s)$/i.exec(rootStyle.getPropertyValue("--vyt-intro-duration").trim());
    if (!match) return 2500;
    const ms = Number(match[1]) * (match[2].toLowerCase() === "s" ? 1000 : 1);
    return Math.min(15000, Math.max(1000, ms));
  };
  const failure = (error, fallback) =>
    ((error && error.name) || "play") + ":" + ((error && error.message) || fallback);

  // Decoration only: every error inside is swallowed.
  const playIntro = () => {
    try {
      if (matchesMedia("(prefers-reduced-motion: reduce)")) return;
      if (doc.getElementById(ID.intro) || !doc.body) return;
      const rootStyle = win.getComputedStyle(doc.documentElement);
      const art =
        rootStyle.getPropertyValue("--vyt-asset-intro").trim() ||
        rootStyle.getPropertyValue("--vyt-asset-tiga-punch").trim();
      const video = typeof motion["intro-video"] === "string" ? motion["intro-video"] : null;
      if (art === "" && video === null) return;
      const duration = introDuration(rootStyle);

      const mount = (reason) => {
        removeById(ID.intro);
        const intro = doc.createElement("div");
        intro.id = ID.intro;
        intro.setAttribute("aria-hidden", "true");
        if (reason) intro.setAttribute(ATTR.videoError, reason);
        for (const [tag, name] of [["i", "vyt-intro-rays"], ["b", "vyt-intro-figure"], ["u", "vyt-intro-flash"]]) {
          const part = doc.createElement(tag);
          part.className = name;
          intro.appendChild(part);
        }
        doc.body.appendChild(intro);
        // Removes only its own element, attached or not.
        setTimeout(() => intro.remove(), duration + 120);
        return intro;
      };

      const intro = mount(null);
      if (video === null) return;
      let fellBack = false;
      // Once, only while this installation's intro is still the page's: a
      // removed video rejects its playback long after it stopped mattering.
      const fallBack = (reason) => {
        try {
          if (fellBack || win[DISABLED_KEY] === true || doc.getElementById(ID.intro) !== intro) return;
          fellBack = true;
          if (art !== "") mount(reason);
          else intro.remove();
        } catch (_) {}
      };
      const player = doc.createElement("video");
      player.className = "vyt-intro-video";
      player.autoplay = true;
      player.muted = true;
      player.defaultMuted = true;
      player.playsInline = true;
      player.preload = "auto";
      player.controls = false;
      player.disablePictureInPicture = true;
      player.setAttribute("muted", "");
      player.setAttribute("playsinline", "");
      player.addEventListener(
        "error",
        () => {
          const error = player.error;
          fallBack(error ? error.code + ":" + (error.message || "media error") : "media error");
        },
        { once: true },
      );
      player.src = video;
      intro.insertBefore(player, intro.firstChild);
      try {
        const playing = player.play();
        if (playing && typeof playing.catch === "function") {
          playing.catch((error) => fallBack(failure(error, "rejected")));
        }
      } catch (error) {
        fallBack(failure(error, "failed"));
      }
    } catch (_) {}
  };

  // ---- cleanup --------------------------------------------------------------

  const cleanup = () => {
    win[DISABLED_KEY] = true;
    const current = isObject(win[STATE_KEY]) ? win[STATE_KEY] : state;
    const root = doc.documentElement;
    if (root) {
      removeClass(root, ROOT_CLASS);
      removeAttr(root, ATTR.theme);
      removeAttr(root, ATTR.shell);
      removeAppliedVars(current.appliedVars);
    }
    removeClassEverywhere(CLASS.home);
    removeClassEverywhere(CLASS.homeShell);
    [ATTR.glyph, ATTR.icon, ATTR.logo].forEach(removeAttrEverywhere);
    each("[" + ATTR.compat + "]").forEach(releaseCompat);
    removeClassEverywhere(CLASS.menuBar);
    [ATTR.menuRegion, ATTR.overflow, ATTR.mode].forEach(removeAttrEverywhere);
    Object.values(ID).forEach(removeById);
    stopSources(current);
    delete win[STATE_KEY];
    return true;
  };

  // ---- the installation's sources of work -----------------------------------

  state.ensure = ensure;
  state.cleanup = cleanup;
  foreignSignature = rootForeignSignature();
  state.observer = new MutationObserver(onMutations);
  state.observer.observe(doc.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: OBSERVED_ATTRIBUTES,
  });
  state.timer = setInterval(() => {
    if (!active()) return;
    annotateComposers.invalidate();
    ensure();
  }, PERIOD_MS);
  state.resizeHandler = scheduleEnsure;
  win.addEventListener("resize", scheduleEnsure, { passive: true });
  state.clock = setInterval(tickClock, CLOCK_MS);
  try {
    state.mediaQuery = win.matchMedia("(prefers-color-scheme: dark)");
    state.mediaHandler = () => {
      if (!active()) return;
      annotateComposers.invalidate();
      scheduleEnsure();
    };
    state.mediaQuery.addEventListener("change", state.mediaHandler);
  } catch (_) {}
  win[STATE_KEY] = state;

  ensure();
  if (!previous || previous.stamp !== STAMP) playIntro();
  return { installed: true, version: VERSION, themeId };
})(__VYT_CSS_JSON__, __VYT_THEME_JSON__, __VYT_CHROME_JSON__, __VYT_MOTION_JSON__)
