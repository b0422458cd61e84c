// The theme runtime's reading of the page: icon, glyph and logo names, the
// composer's scroll roles, the Windows menu strip, the shell's appearance,
// the home route and which mutations bring a pass.
//
//   node tests/e2e/theme_runtime_annotate.test.mjs <morva_payload_tool> tests/support/theme_site
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startLab } from "./support/theme_runtime.mjs";

// Every annotated control: its icon, the class of the svg carrying the
// glyph (or its position among the control's svgs) and the logo.
const ANNOTATIONS = `Array.from(document.querySelectorAll("[data-vyt-icon], [data-vyt-logo]"), (node) => {
  const svgs = Array.from(node.querySelectorAll("svg"));
  const glyphs = svgs.filter((svg) => svg.hasAttribute("data-vyt-glyph"));
  return [
    (node.textContent || "").replace(/\\s+/g, " ").trim() || node.getAttribute("aria-label"),
    node.getAttribute("data-vyt-icon"),
    glyphs.map((svg) => svg.getAttribute("data-vyt-glyph") + "@" + svgs.indexOf(svg)).join(" "),
    node.getAttribute("data-vyt-logo"),
  ];
})`;

const COMPOSER_MARKS = `Array.from(document.querySelectorAll("[data-vyt-composer-overflow], [data-vyt-composer-mode]"), (node) => [
  node.className,
  node.getAttribute("data-vyt-composer-overflow"),
  node.getAttribute("data-vyt-composer-mode"),
])`;

const glyphRule = (selector) => `html.morva-theme-studio ${selector} path { display: none; }`;

describe("the theme runtime annotates the page", () => {
  let lab;
  let payloads;

  before(async () => {
    lab = await startLab();
    payloads = await lab.build({
      aurora: lab.theme("aurora"),
      ember: lab.theme("ember"),
      noGlyphs: lab.variant("ember", { css: glyphRule('[data-vyt-glyph="search"]') }),
      singleQuotes: lab.variant("ember", { css: glyphRule("[data-vyt-glyph = 'folder']") }),
      mixedQuotes: lab.variant("ember", { css: glyphRule(`[data-vyt-glyph\t=\n"settings']`) }),
      otherName: lab.variant("ember", { css: glyphRule('[data-vyt-glyph="folders"]') }),
    });
  });
  after(async () => {
    if (lab) await lab.close();
  });

  it("names the sidebar's, the composer's and the home's controls", async () => {
    const english = await lab.open("app.html", { appVersion: "26.715.3" });
    await english.inject(payloads.aurora);
    assert.deepEqual(await english.evaluate(ANNOTATIONS), [
      ["Morva", null, "", "morva"],
      ["Dorvane Work", null, "", "dorvane"],
      ["Search", "search", "search@0", null],
      ["New task ⌘N", "new-task", "new-task@0", null],
      ["Scheduled", "scheduled", "scheduled@0", null],
      ["Plugins", "plugins", "plugins@0", null],
      ["Sites", "sites", "sites@0", null],
      ["Pull request", "pull-request", "pull-request@0", null],
      ["Chat", "chat", "chat@0", null],
      ["alpha", "folder", "folder@0", null],
      ["beta", "folder", "folder@0", null],
      ["Settings", "settings", "settings@0", null],
      ["Explore the code", "explore", "explore@0", null],
      ["Build a feature", "build", "build@0", null],
      ["Review a change", "review", "review@0", null],
      ["Fix a bug", "fix", "fix@0", null],
      ["Add files", "attach", "attach@0", null],
      ["Start dictation", "mic", "mic@0", null],
      ["vqz-5", "model", "model@0", null],
    ]);
    await english.close();

    const chinese = await lab.open("classic.html", { appVersion: "26.707" });
    await chinese.inject(payloads.aurora);
    assert.deepEqual(await chinese.evaluate(ANNOTATIONS), [
      ["Dorvane工作", null, "", "dorvane-work"],
      ["搜索", "search", "search@0", null],
      ["新建任务", "new-task", "new-task@0", null],
      ["技能", "plugins", "plugins@0", null],
      ["聊天", "chat", "chat@0", null],
      ["gamma", "folder", "folder@0", null],
      ["设置", "settings", "settings@0", null],
      ["探索", "explore", "explore@0", null],
      ["构建", "build", "build@0", null],
      ["审查", "review", "review@0", null],
      ["修复", "fix", "fix@0", null],
      ["添加文件", "attach", "attach@0", null],
      ["听写", "mic", "mic@0", null],
    ]);
    await chinese.close();
  });

  it("annotates settings and project rows only for a theme with a glyph rule for them", async () => {
    const cases = [
      { name: "no rule", payload: payloads.noGlyphs, icons: [] },
      { name: "single quotes and spaces", payload: payloads.singleQuotes, icons: ["folder", "folder"] },
      { name: "mixed quotes, tab and line break", payload: payloads.mixedQuotes, icons: ["settings"] },
      { name: "another name", payload: payloads.otherName, icons: [] },
    ];
    for (const { name, payload, icons } of cases) {
      const win = await lab.open("app.html");
      await win.inject(payload);
      const extended = await win.page.evaluate(() =>
        Array.from(document.querySelectorAll('[data-vyt-icon="folder"], [data-vyt-icon="settings"]'), (node) =>
          node.getAttribute("data-vyt-icon"),
        ),
      );
      assert.deepEqual(extended, icons, name);
      await win.close();
    }
  });

  it("picks the work logo by the app's version", async () => {
    for (const [version, logo] of [
      ["26.707", "dorvane-work"],
      ["26.715", "dorvane"],
      ["26.715.3", "dorvane"],
      ["27.1", "dorvane"],
      ["beta", "dorvane"],
      [undefined, "dorvane"],
    ]) {
      const win = await lab.open("app.html", { appVersion: version });
      await win.inject(payloads.ember);
      assert.equal(await win.page.getAttribute(".workspace-work", "data-vyt-logo"), logo, String(version));
      // A workspace switch renames the button: the logo follows its text.
      await win.page.evaluate(() => {
        document.querySelector(".workspace-work").textContent = "Morva";
        document.querySelector(".workspace").innerHTML = "<svg data-vyt-glyph='x'></svg>Archive";
        document.querySelector(".workspace").setAttribute("data-vyt-icon", "chat");
      });
      await win.tick(200);
      assert.deepEqual(
        await win.page.evaluate(() => [
          document.querySelector(".workspace-work").getAttribute("data-vyt-logo"),
          document.querySelector(".workspace").getAttribute("data-vyt-logo"),
        ]),
        ["morva", null],
      );
      await win.close();
    }
  });

  it("gives a project row's replaced svg its glyph back at once and keeps the chevron native", async () => {
    const win = await lab.open("app.html");
    await win.inject(payloads.aurora);
    const replaced = await win.page.evaluate(async () => {
      const slot = document.querySelector('[data-project-row="alpha"] [data-sidebar-project-drop-zone]');
      const fresh = document.createElementNS("http://www.w3.org/2000/svg", "svg");
      fresh.setAttribute("class", "folder-open");
      // React's commit: the old svg leaves, the chevron gets a stale marker.
      slot.replaceChildren(fresh);
      document.querySelector('[data-project-row="alpha"] .chevron').setAttribute("data-vyt-glyph", "folder");
      await new Promise((resolve) => queueMicrotask(resolve));
      const row = document.querySelector('[data-project-row="alpha"]');
      return Array.from(row.querySelectorAll("svg"), (svg) => [svg.getAttribute("class"), svg.getAttribute("data-vyt-glyph")]);
    });
    assert.deepEqual(replaced, [
      ["folder-open", "folder"],
      ["chevron", null],
    ]);
    await win.close();
  });

  it("clears the old theme's annotations when another theme is installed", async () => {
    const win = await lab.open("app.html");
    await win.inject(payloads.aurora);
    assert.ok((await win.page.$$('[data-vyt-glyph="folder"]')).length === 2);
    await win.inject(payloads.noGlyphs);
    assert.deepEqual(await win.page.$$eval('[data-vyt-icon="folder"], [data-vyt-glyph="folder"]', (nodes) => nodes.length), 0);
    await win.close();
  });

  it("marks the composer's shell, lanes and editor and its mode, and measures again on resize", async () => {
    const current = await lab.open("app.html");
    await current.inject(payloads.ember);
    assert.deepEqual(await current.evaluate(COMPOSER_MARKS), [
      ["composer-surface-chrome", "shell", "scrolling"],
      ["composer-scroll overflow-y-auto", "lane", null],
      ["composer-lane", "lane", null],
      ["composer-editor-root", "editor", null],
    ]);
    // The hardening rules act on the marks.
    assert.deepEqual(
      await current.page.evaluate(() =>
        [".composer-surface-chrome", ".composer-lane", ".composer-editor-root"].map((selector) => {
          const style = getComputedStyle(document.querySelector(selector));
          return [style.overflowY, style.overscrollBehaviorY];
        }),
      ),
      [
        ["clip", "auto"],
        ["visible", "auto"],
        ["auto", "contain"],
      ],
    );
    // A lane that stops scrolling is no longer wanted after the next pass.
    await current.page.evaluate(() => {
      document.querySelector(".composer-lane").className = "composer-plain";
    });
    await current.tick(200);
    assert.deepEqual(await current.evaluate(COMPOSER_MARKS), [
      ["composer-surface-chrome", "shell", "scrolling"],
      ["composer-scroll overflow-y-auto", "lane", null],
      ["composer-editor-root", "editor", null],
    ]);
    await current.close();

    // Without markers only surfaces with an editor count; the narrow window
    // makes the classic composer scroll.
    const classic = await lab.open("classic.html");
    await classic.inject(payloads.ember);
    assert.deepEqual(await classic.evaluate(COMPOSER_MARKS), [["composer-surface-chrome", "shell", "single-line"]]);
    await classic.resize({ width: 500, height: 700 });
    await classic.tick(200);
    assert.deepEqual(await classic.evaluate(COMPOSER_MARKS), [
      ["composer-surface-chrome", "shell", "scrolling"],
      ["composer-narrow-scroll", "editor", null],
    ]);
    await classic.resize({ width: 1000, height: 700 });
    await classic.tick(200);
    assert.deepEqual(await classic.evaluate(COMPOSER_MARKS), [["composer-surface-chrome", "shell", "single-line"]]);
    await classic.close();
  });

  it("takes the Windows menu strip out of the flow while it has a size", async () => {
    const win = await lab.open("app.html");
    await win.inject(payloads.ember);
    await win.tick(200);
    const corrected = await win.page.evaluate(() => {
      const root = document.documentElement.style;
      const strip = document.querySelector(".app-header-tint");
      return {
        strip: strip.classList.contains("vyt-windows-menu-bar") && getComputedStyle(strip).position,
        regions: Array.from(strip.children, (node) => [node.textContent, node.getAttribute("data-vyt-menu-region")]),
        height: root.getPropertyValue("--vyt-windows-menu-height"),
        sidebarBase: root.getPropertyValue("--vyt-windows-sidebar-padding-top"),
        mainBase: root.getPropertyValue("--vyt-windows-main-padding-top"),
        sidebarPadding: getComputedStyle(document.querySelector(".app-shell-left-panel")).paddingTop,
        mainPadding: getComputedStyle(document.querySelector("main[data-app-shell-main-surface]")).paddingTop,
        sidebarInk: root.getPropertyValue("--vyt-windows-sidebar-foreground"),
        helpInk: getComputedStyle(strip.lastElementChild).color,
      };
    });
    assert.deepEqual(corrected, {
      strip: "absolute",
      regions: [
        ["File", "sidebar"],
        ["Edit", "sidebar"],
        ["View", "sidebar"],
        ["Help", "main"],
      ],
      height: "36px",
      sidebarBase: "8px",
      mainBase: "12px",
      sidebarPadding: "44px",
      mainPadding: "48px",
      sidebarInk: "rgb(20, 30, 40)",
      helpInk: "rgb(50, 60, 70)",
    });
    // Passes keep the same measure once corrected.
    await win.tick(8000);
    assert.equal(
      await win.page.evaluate(() => document.documentElement.style.getPropertyValue("--vyt-windows-sidebar-padding-top")),
      "8px",
    );
    // A strip without a size is not corrected, and the correction goes at
    // the next periodic pass (its own style is no change a pass waits for).
    await win.page.evaluate(() => {
      document.querySelector(".app-header-tint").style.display = "none";
    });
    await win.tick(4000);
    assert.deepEqual(
      await win.page.evaluate(() => [
        document.querySelectorAll(".vyt-windows-menu-bar").length,
        document.querySelectorAll("[data-vyt-menu-region]").length,
        getComputedStyle(document.querySelector(".app-shell-left-panel")).paddingTop,
      ]),
      [0, 0, "8px"],
    );
    await win.close();

    // A strip drawn with no height is never corrected.
    const flat = await lab.open("app.html");
    await flat.page.evaluate(() => {
      const strip = document.querySelector(".app-header-tint");
      strip.style.height = "0px";
      strip.style.overflow = "hidden";
    });
    await flat.inject(payloads.ember);
    await flat.tick(200);
    assert.deepEqual(
      await flat.page.evaluate(() => [
        document.querySelectorAll(".vyt-windows-menu-bar").length,
        document.querySelectorAll("[data-vyt-menu-region]").length,
        document.documentElement.style.getPropertyValue("--vyt-windows-menu-height"),
      ]),
      [0, 0, ""],
    );
    await flat.close();
  });

  it("reads the shell's appearance from classes, attributes and the colour scheme", async () => {
    const cases = [
      { name: "class dark", html: { class: "app dark" }, shell: "dark" },
      { name: "class appearance-light beats the scheme", html: { class: "appearance-light" }, scheme: "dark", shell: "light" },
      { name: "body class theme-dark", body: { class: "theme-dark" }, shell: "dark" },
      { name: "dark-ish class is no token", html: { class: "darker" }, scheme: "light", shell: "light" },
      { name: "data-theme", html: { "data-theme": "Midnight-Dark" }, shell: "dark" },
      { name: "data-color-mode light", html: { "data-color-mode": "light" }, scheme: "dark", shell: "light" },
      { name: "body data-theme", body: { "data-theme": "dark" }, shell: "dark" },
      { name: "attribute without either falls to the scheme", html: { "data-appearance": "system" }, scheme: "dark", shell: "dark" },
      { name: "scheme dark", scheme: "dark", shell: "dark" },
      { name: "scheme light", scheme: "light", shell: "light" },
    ];
    for (const { name, html = {}, body = {}, scheme = "light", shell } of cases) {
      const win = await lab.open("app.html", { media: { "prefers-color-scheme": scheme } });
      await win.page.evaluate(
        ({ html, body }) => {
          for (const [key, value] of Object.entries(html)) document.documentElement.setAttribute(key, value);
          for (const [key, value] of Object.entries(body)) document.body.setAttribute(key, value);
        },
        { html, body },
      );
      await win.inject(payloads.ember);
      assert.deepEqual(
        await win.page.evaluate(() => [
          document.documentElement.getAttribute("data-vyt-shell"),
          document.getElementById("vyt-chrome").getAttribute("data-vyt-shell"),
        ]),
        [shell, shell],
        name,
      );
      await win.close();
    }
    // A change of the colour scheme brings a pass.
    const win = await lab.open("app.html", { media: { "prefers-color-scheme": "light" } });
    await win.inject(payloads.ember);
    await win.page.evaluate(() => {
      const query = matchMedia("(prefers-color-scheme: dark)");
      window.__changed = new Promise((resolve) => query.addEventListener("change", resolve, { once: true }));
    });
    await win.emulate({ "prefers-color-scheme": "dark" });
    await win.page.evaluate(() => window.__changed);
    await win.tick(200);
    assert.equal(await win.page.getAttribute("html", "data-vyt-shell"), "dark");
    await win.close();
  });

  it("keeps the home route through a transient portal and lets it go with the route", async () => {
    const win = await lab.open("classic.html");
    await win.inject(payloads.ember);
    const home = () =>
      win.page.evaluate(() => [
        Array.from(document.querySelectorAll(".vyt-home"), (node) => node.className),
        document.querySelector("main.main-surface").classList.contains("vyt-home-shell"),
        document.getElementById("vyt-chrome").classList.contains("vyt-home-shell"),
      ]);
    assert.deepEqual(await home(), [["home-route vyt-home"], true, true]);
    // A dropdown portal mounts while the suggestions re-render away.
    await win.page.evaluate(() => {
      window.__suggestions = document.querySelector(".group\\/home-suggestions");
      window.__suggestions.remove();
      const portal = document.createElement("div");
      portal.setAttribute("role", "main");
      portal.className = "portal";
      document.body.append(portal);
    });
    await win.tick(200);
    assert.deepEqual(await home(), [["home-route vyt-home"], true, true]);
    await win.page.evaluate(() => {
      document.querySelector(".portal").remove();
      document.querySelector(".home-route").append(window.__suggestions);
    });
    await win.tick(200);
    assert.deepEqual(await home(), [["home-route vyt-home"], true, true]);
    // Another route replaces the home.
    await win.page.evaluate(() => {
      const thread = document.createElement("div");
      thread.setAttribute("role", "main");
      thread.className = "thread";
      document.querySelector(".home-route").replaceWith(thread);
    });
    await win.tick(200);
    assert.deepEqual(await home(), [[], false, false]);
    await win.close();
  });

  it("runs a pass for the page's own changes only", async () => {
    // A root attribute outside the observed ones shows whether a pass ran:
    // the pass writes the theme's id back.
    const cases = [
      { name: "the overlay's text", change: () => (document.querySelector("#vyt-chrome b").textContent = "x"), pass: false },
      {
        name: "the runtime's own root property",
        change: () => document.documentElement.style.setProperty("--vyt-str-title", '"other"'),
        pass: false,
      },
      { name: "a style away from the composer", change: () => (document.querySelector(".nav").style.color = "red"), pass: false },
      { name: "an unobserved attribute", change: () => document.body.setAttribute("data-x", "1"), pass: false },
      {
        name: "a foreign root property",
        change: () => document.documentElement.style.setProperty("--app-zoom", "1.1"),
        pass: true,
      },
      {
        name: "a style inside the composer",
        change: () => (document.querySelector(".composer-layout").style.padding = "2px"),
        pass: true,
      },
      { name: "a class", change: () => document.body.classList.add("busy"), pass: true },
      { name: "a child list", change: () => document.querySelector(".projects").append(document.createElement("hr")), pass: true },
    ];
    for (const { name, change, pass } of cases) {
      const win = await lab.open("app.html");
      await win.inject(payloads.ember);
      await win.tick(200);
      await win.page.evaluate(() => document.documentElement.removeAttribute("data-vyt-theme"));
      await win.page.evaluate(change);
      await win.tick(200);
      assert.equal(await win.page.getAttribute("html", "data-vyt-theme"), pass ? "ember" : null, name);
      await win.close();
    }
  });
});
