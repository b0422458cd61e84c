// The theme runtime installs, re-installs and removes a theme in the
// fixture windows: stylesheet, layers, texts and intro; a second theme
// replaces everything; cleanup leaves the page as it was; chrome mark-up
// cannot run script.
//
//   node tests/e2e/theme_runtime_install.test.mjs <morva_payload_tool> tests/support/theme_site
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { cssStringValue, startLab, until } from "./support/theme_runtime.mjs";

// Records every mutation of the page from now on, with old values.
const RECORD_MUTATIONS = `(() => {
  const seen = (window.__seen = []);
  const describe = (node) => (node.nodeType === 1 ? node.localName + (node.id ? "#" + node.id : "") : node.nodeName);
  const inside = (node, selector) => {
    const element = node.nodeType === 1 ? node : node.parentElement;
    return element !== null && element.closest(selector) !== null;
  };
  window.__recorder = new MutationObserver((records) => {
    for (const r of records) {
      seen.push({
        type: r.type,
        target: describe(r.target),
        attribute: r.attributeName,
        inChrome: inside(r.target, "#vyt-chrome"),
        inLayer: inside(r.target, "#vyt-style, #vyt-stage, #vyt-chrome"),
        added: Array.from(r.addedNodes, describe),
        removed: Array.from(r.removedNodes, describe),
        old: r.oldValue,
      });
    }
  });
  window.__recorder.observe(document, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeOldValue: true,
    characterData: true,
  });
  return true;
})()`;
const TAKE_MUTATIONS = `(() => {
  window.__recorder.takeRecords();
  const seen = window.__seen;
  window.__seen = [];
  return seen;
})()`;

const HOSTILE_CHROME = `<div data-vyt-layer="overlay">
<img class="h-img" src="/missing.png" onerror="window.__ran = (window.__ran || []).concat('img')">
<svg class="h-svg" onload="window.__ran = (window.__ran || []).concat('svg')"><circle r="2"></circle>
<a class="h-svg-link" xlink:href="javascript:window.__ran = ['svg-link']"><rect width="2" height="2"></rect></a>
<animate attributeName="href" to="javascript:alert(1)"></animate>
<set attributeName="href" to="javascript:alert(1)"></set></svg>
<iframe srcdoc="<script>parent.__ran = ['iframe']</script>"></iframe>
<div class="h-srcdoc" srcdoc="x"></div>
<script>window.__ran = (window.__ran || []).concat('script')</script>
<a class="h-js" href=" JaVa&#9;Script:window.__ran = (window.__ran || []).concat('link')">link</a>
<a class="h-vb" href="vbscript:msgbox(1)">vb</a>
<a class="h-data" href="data:text/html,<script>alert(1)</script>">data</a>
<object data="/x.swf"></object><embed src="/x.swf"><frame src="/x">
<form class="h-form" action="javascript:alert(1)"><button formaction="javascript:alert(1)">go</button></form>
<button class="h-formaction" formaction="javascript:alert(1)">b</button>
<video class="h-poster" poster="javascript:alert(1)"></video>
<meta http-equiv="refresh" content="0;url=/gone.html"><base href="/elsewhere/"><link rel="stylesheet" href="/evil.css">
<details class="h-details" open ontoggle="window.__ran = (window.__ran || []).concat('details')">d</details>
<template><img src="/t.png" onerror="window.__ran = ['template']"></template>
<b class="keep" data-vyt-text="title" data-vyt-extra="1" title="plain">kept</b>
<img class="keep-img" alt="" src="data:image/png;base64,iVBORw0KGgo=">
<a class="keep-link" href="https://example.invalid/page">fine</a>
<svg class="keep-svg" viewBox="0 0 4 4"><path d="M0 0h4v4H0z"></path></svg>
</div>`;

describe("the theme runtime installs and removes a theme", () => {
  let lab;
  let payloads;

  before(async () => {
    lab = await startLab();
    payloads = await lab.build({
      aurora: lab.theme("aurora"),
      ember: lab.theme("ember"),
      broken: lab.theme("broken-video"),
      stageOnly: lab.variant("ember", { chrome: '<section data-vyt-layer="stage"><i class="deep"></i></section>' }),
      noChrome: lab.variant("ember", { json: { chrome: null } }),
      hostile: lab.variant("ember", { chrome: HOSTILE_CHROME }),
      halfSecond: lab.variant("ember", { css: ":root.morva-theme-studio { --vyt-intro-duration: 0.5s; }" }),
      twenty: lab.variant("ember", { css: ":root.morva-theme-studio { --vyt-intro-duration: 20S; }" }),
      junk: lab.variant("ember", { css: ":root.morva-theme-studio { --vyt-intro-duration: soon; }" }),
      noArt: lab.variant("ember", { json: { assets: {} } }),
    });
  });
  after(async () => {
    if (lab) await lab.close();
  });

  it("evaluates every stored script", async () => {
    const win = await lab.open("app.html");
    // The module as stored, as a module; the expression the runtime gets.
    const exported = await win.page.evaluate(async (module) => {
      const url = URL.createObjectURL(new Blob([module], { type: "text/javascript" }));
      const loaded = await import(url);
      return Object.keys(loaded).sort();
    }, lab.stored.module);
    assert.deepEqual(exported, ["createComposerOverflowAnnotator", "selectComposerSurfaces"]);
    const helpers = await win.evaluate(
      `(() => { const h = ${lab.stored.helpers}; return Object.keys(h).map((k) => k + ":" + typeof h[k]).sort(); })()`,
    );
    assert.deepEqual(helpers, ["createComposerOverflowAnnotator:function", "selectComposerSurfaces:function"]);
    for (const [name, payload] of Object.entries(payloads)) {
      const result = await win.inject(payload);
      assert.deepEqual(result, { installed: true, version: "0.1.0", themeId: payload.themeId }, name);
    }
    await win.close();
  });

  it("shows a theme, replaces it with another and cleans it away", async () => {
    const win = await lab.open("app.html", { appVersion: "26.715.3" });
    const before = await win.snapshot();
    await win.inject(payloads.aurora);
    const shown = await win.page.evaluate(() => {
      const root = document.documentElement;
      const style = document.getElementById("vyt-style");
      const stage = document.getElementById("vyt-stage");
      const overlay = document.getElementById("vyt-chrome");
      const intro = document.getElementById("vyt-intro");
      return {
        rootClass: root.classList.contains("morva-theme-studio"),
        theme: root.getAttribute("data-vyt-theme"),
        shell: root.getAttribute("data-vyt-shell"),
        accent: root.style.getPropertyValue("--vyt-color-accent"),
        ink: root.style.getPropertyValue("--vyt-color-ink"),
        title: root.style.getPropertyValue("--vyt-str-title"),
        asset: getComputedStyle(root).getPropertyValue("--vyt-asset-panel").trim().startsWith('url("data:image/png;'),
        styleInHead: style.parentElement === document.head && style.getAttribute("data-vyt-stamp"),
        runtimeRules: style.textContent.includes(".vyt-windows-menu-bar + * > main.main-surface"),
        hardening: style.textContent.includes('[data-vyt-composer-overflow="editor"]'),
        stageParent: stage === document.querySelector("main[data-app-shell-main-surface]").firstChild,
        stageContent: stage.querySelector(".aurora-sky") !== null,
        overlayParent: overlay.parentElement === document.body,
        overlayTitle: overlay.querySelector("[data-vyt-text=title]").textContent,
        overlayShell: overlay.getAttribute("data-vyt-shell"),
        overlayHome: overlay.classList.contains("vyt-home-shell"),
        overlayPosition: [overlay.style.left, overlay.style.top, overlay.style.width].every((v) => v.endsWith("px")),
        intro: intro && Array.from(intro.children, (n) => n.localName + "." + n.className),
        body: getComputedStyle(document.body).backgroundColor,
      };
    });
    const stamp = payloads.aurora.stamp;
    assert.deepEqual(shown, {
      rootClass: true,
      theme: "aurora",
      shell: "light",
      accent: "#3af",
      ink: "rgb(10, 20, 30)",
      title: '"Aurora"',
      asset: true,
      styleInHead: stamp,
      runtimeRules: true,
      hardening: true,
      stageParent: true,
      stageContent: true,
      overlayParent: true,
      overlayTitle: "Aurora",
      overlayShell: "light",
      overlayHome: true,
      overlayPosition: true,
      intro: ["video.vyt-intro-video", "i.vyt-intro-rays", "b.vyt-intro-figure", "u.vyt-intro-flash"],
      body: "rgb(10, 20, 30)",
    });
    assert.match(stamp, /^0\.1\.0:aurora:[0-9a-f]{12}$/);
    // The WebM intro plays (no H.264 needed).
    await until(
      () => win.page.evaluate(() => document.querySelector("#vyt-intro video")?.currentTime > 0),
      "the intro video playing",
    );
    // The clock shows the page's time.
    await win.tick(1000);
    assert.equal(await win.page.textContent("#vyt-chrome [data-vyt-clock]"), "09:08:08");

    // A second theme replaces everything at once and plays its own intro.
    const oldIntro = await win.page.evaluateHandle(() => document.getElementById("vyt-intro"));
    assert.deepEqual(await win.inject(payloads.ember), { installed: true, version: "0.1.0", themeId: "ember" });
    const replaced = await win.page.evaluate((old) => {
      const intro = document.getElementById("vyt-intro");
      return {
        oldIntroGone: !old.isConnected,
        intro: intro && Array.from(intro.children, (n) => n.localName),
        style: document.getElementById("vyt-style").getAttribute("data-vyt-stamp"),
        stage: document.getElementById("vyt-stage"),
        overlay: document.getElementById("vyt-chrome").innerHTML,
        title: document.documentElement.style.getPropertyValue("--vyt-str-title"),
        motto: document.documentElement.style.getPropertyValue("--vyt-str-motto"),
        accent: document.documentElement.style.getPropertyValue("--vyt-color-accent"),
        theme: document.documentElement.getAttribute("data-vyt-theme"),
      };
    }, oldIntro);
    assert.deepEqual(replaced, {
      oldIntroGone: true,
      intro: ["i", "b", "u"],
      style: payloads.ember.stamp,
      stage: null,
      overlay: '<div class="ember-glow"><b class="ember-title" data-vyt-text="title">Ember</b></div>\n',
      title: '"Ember"',
      motto: "",
      accent: "",
      theme: "ember",
    });

    // Cleanup restores the page, whatever passes ran meanwhile.
    await win.tick(4000);
    assert.equal(await win.cleanup(), true);
    assert.deepEqual(await win.snapshot(), before);
    assert.deepEqual(
      await win.page.evaluate(() => [typeof window.__MORVA_THEME_STUDIO__, window.__MORVA_THEME_STUDIO_DISABLED__]),
      ["undefined", true],
    );
    // Nothing of it comes back on the page's timers.
    await win.tick(8000);
    assert.deepEqual(await win.snapshot(), before);
    await win.close();
  });

  it("restores both kinds of main surface exactly, the app's own class included", async () => {
    for (const [path, surface] of [
      ["app.html", "main[data-app-shell-main-surface]"],
      ["classic.html", "main.main-surface"],
    ]) {
      const win = await lab.open(path, { appVersion: "26.707" });
      const before = await win.snapshot();
      await win.inject(payloads.aurora);
      await win.tick(200);
      const marked = await win.page.evaluate((selector) => {
        const main = document.querySelector(selector);
        return [main.classList.contains("main-surface"), main.getAttribute("data-vyt-main-surface-compat")];
      }, surface);
      assert.deepEqual(marked, [true, path === "app.html" ? "true" : null], path);
      await win.inject(payloads.ember);
      await win.tick(4000);
      await win.cleanup();
      assert.deepEqual(await win.snapshot(), before, path);
      await win.close();
    }
  });

  it("re-installing the same payload leaves its style, stage and overlay alone and plays no intro", async () => {
    const win = await lab.open("app.html");
    const first = await win.inject(payloads.aurora);
    await win.tick(200);
    const intro = await win.page.evaluateHandle(() => document.getElementById("vyt-intro"));
    await win.evaluate(RECORD_MUTATIONS);
    const again = await win.inject(payloads.aurora);
    await win.tick(200);
    assert.deepEqual(again, first);
    const touched = (await win.evaluate(TAKE_MUTATIONS)).filter(
      (record) => record.inLayer || record.added.includes("div#vyt-intro"),
    );
    assert.deepEqual(touched, []);
    assert.equal(await win.page.evaluate((old) => old === document.getElementById("vyt-intro"), intro), true);
    await win.close();
  });

  it("writes nothing on an idle page's periodic pass but the composer's measurement round trip", async () => {
    const win = await lab.open("app.html", { appVersion: "26.715" });
    await win.inject(payloads.aurora);
    // Past the intro, which ends after its three seconds.
    await win.tick(3200);
    const composerMarks = () =>
      win.page.evaluate(() =>
        Array.from(document.querySelectorAll("[data-vyt-composer-overflow], [data-vyt-composer-mode]"), (node) => [
          node.className,
          node.getAttribute("data-vyt-composer-overflow"),
          node.getAttribute("data-vyt-composer-mode"),
        ]),
      );
    const marks = await composerMarks();
    await win.evaluate(RECORD_MUTATIONS);
    await win.tick(4000);
    const records = await win.evaluate(TAKE_MUTATIONS);
    const outside = records.filter((record) => !record.inChrome);
    assert.ok(outside.length > 0, "the composer is measured again");
    for (const record of outside) {
      assert.equal(record.type, "attributes", JSON.stringify(record));
      assert.match(record.attribute, /^data-vyt-composer-(overflow|mode)$/, JSON.stringify(record));
    }
    // The clock went on inside the overlay; the composer's marks end as they began.
    assert.ok(records.some((record) => record.inChrome));
    assert.equal(marks.length, 4);
    assert.deepEqual(await composerMarks(), marks);
    await win.close();
  });

  it("splits the chrome into its layers and hides the overlay where the shell is gone", async () => {
    const cases = [
      { name: "both markers", payload: payloads.aurora, overlay: true, stage: true },
      { name: "overlay without markers", payload: payloads.ember, overlay: true, stage: false },
      { name: "stage only", payload: payloads.stageOnly, overlay: false, stage: true },
      { name: "no chrome", payload: payloads.noChrome, overlay: false, stage: false },
    ];
    for (const { name, payload, overlay, stage } of cases) {
      const win = await lab.open("app.html");
      await win.inject(payload);
      const seen = await win.page.evaluate(() => [
        document.getElementById("vyt-chrome") !== null,
        document.getElementById("vyt-stage") !== null,
      ]);
      assert.deepEqual(seen, [overlay, stage], name);
      await win.close();
    }
    // The Settings route unmounts the shell: the overlay stays, hidden, and
    // comes back with the shell.
    const win = await lab.open("app.html");
    await win.inject(payloads.aurora);
    const display = () => win.page.evaluate(() => document.getElementById("vyt-chrome").style.display);
    await win.page.evaluate(() => {
      const row = document.querySelector(".app-shell-row");
      window.__shell = row;
      const settings = document.createElement("div");
      settings.className = "settings-page";
      settings.textContent = "Settings";
      row.replaceWith(settings);
    });
    await win.tick(200);
    assert.equal(await display(), "none");
    await win.page.evaluate(() => document.querySelector(".settings-page").replaceWith(window.__shell));
    await win.tick(200);
    assert.equal(await display(), "");
    await win.close();
  });

  it("times the intro, keeps it away under reduced motion and falls back from a broken video", async () => {
    const cases = [
      { name: "0.5s", payload: payloads.halfSecond, ms: 1000 },
      { name: "20s", payload: payloads.twenty, ms: 15000 },
      { name: "junk", payload: payloads.junk, ms: 2500 },
      { name: "1500ms", payload: payloads.ember, ms: 1500 },
    ];
    for (const { name, payload, ms } of cases) {
      const win = await lab.open("app.html");
      await win.inject(payload);
      const present = () => win.page.evaluate(() => document.getElementById("vyt-intro") !== null);
      assert.equal(await present(), true, name);
      await win.tick(ms + 119);
      assert.equal(await present(), true, name);
      await win.tick(2);
      assert.equal(await present(), false, name);
      await win.close();
    }

    const reduced = await lab.open("app.html", { media: { "prefers-reduced-motion": "reduce" } });
    await reduced.inject(payloads.aurora);
    assert.equal(await reduced.page.evaluate(() => document.getElementById("vyt-intro")), null);
    await reduced.close();

    const plain = await lab.open("app.html");
    await plain.inject(payloads.noArt);
    assert.equal(await plain.page.evaluate(() => document.getElementById("vyt-intro")), null, "nothing to show");
    await plain.close();

    const broken = await lab.open("app.html");
    await broken.inject(payloads.broken);
    const reason = await until(
      () => broken.page.evaluate(() => document.getElementById("vyt-intro")?.getAttribute("data-vyt-video-error")),
      "the video's failure",
    );
    assert.ok(reason.length > 0);
    const remounted = await broken.page.evaluate(() =>
      Array.from(document.getElementById("vyt-intro").children, (node) => node.localName),
    );
    assert.deepEqual(remounted, ["i", "b", "u"]);
    await broken.close();
  });

  it("takes script out of chrome mark-up and keeps its decoration", async () => {
    const win = await lab.open("app.html");
    await win.inject(payloads.hostile);
    const overlay = "#vyt-chrome";
    // Give every load and error a chance to fire, then follow the links.
    await until(
      () => win.page.evaluate(() => Array.from(document.querySelectorAll("#vyt-chrome img")).every((img) => img.complete)),
      "the overlay's images settled",
    );
    await win.page.evaluate(() => {
      for (const link of document.querySelectorAll("#vyt-chrome a")) {
        link.addEventListener("click", (event) => {
          if (!link.getAttribute("href")?.startsWith("http")) return;
          event.preventDefault();
        });
        link.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
      }
    });
    await win.tick(500);
    const left = await win.page.evaluate((selector) => {
      const root = document.querySelector(selector);
      const attributes = [];
      for (const node of root.querySelectorAll("*")) {
        for (const attribute of node.attributes) attributes.push(attribute.name);
      }
      return {
        ran: window.__ran || null,
        location: location.pathname,
        elements: Array.from(root.querySelectorAll("*"), (node) => node.localName),
        handlers: attributes.filter((name) => name.startsWith("on") || name === "srcdoc"),
        hrefs: Array.from(root.querySelectorAll("[href]"), (node) => node.getAttribute("href")),
        xlink: Array.from(root.querySelectorAll("a"), (node) => node.getAttribute("xlink:href")).filter(Boolean),
        actions: Array.from(root.querySelectorAll("[formaction], [action], [poster]"), (node) => node.outerHTML),
        kept: Array.from(root.querySelectorAll(".keep, .keep-img, .keep-link, .keep-svg"), (node) =>
          node.getAttribute("class"),
        ),
        keptAttributes: [root.querySelector(".keep").getAttribute("data-vyt-extra"), root.querySelector(".keep").title],
        keptText: root.querySelector(".keep").textContent,
        base: document.baseURI,
      };
    }, overlay);
    assert.deepEqual(left.ran, null);
    assert.equal(left.location, "/app.html");
    const blocked = ["script", "iframe", "object", "embed", "frame", "form", "meta", "base", "link", "animate", "set"];
    assert.deepEqual(
      left.elements.filter((name) => blocked.includes(name)),
      [],
    );
    assert.deepEqual(left.handlers, []);
    assert.deepEqual(left.hrefs, ["https://example.invalid/page"]);
    assert.deepEqual(left.xlink, []);
    assert.deepEqual(left.actions, []);
    assert.deepEqual(
      await win.page.evaluate(() =>
        Array.from(document.querySelectorAll("#vyt-chrome .h-formaction, #vyt-chrome .h-poster"), (node) => node.outerHTML),
      ),
      ['<button class="h-formaction">b</button>', '<video class="h-poster"></video>'],
    );
    assert.deepEqual(left.kept, ["keep", "keep-img", "keep-link", "keep-svg"]);
    assert.deepEqual(left.keptAttributes, ["1", "plain"]);
    assert.equal(left.keptText, "Ember");
    assert.equal(left.base, `${lab.origin}/app.html`);
    await win.close();
  });

  it("gives a text with a line break and a tab to CSS as the same text", async () => {
    const win = await lab.open("app.html");
    await win.inject(payloads.aurora);
    const content = await win.page.evaluate(
      () => getComputedStyle(document.querySelector("#vyt-chrome .aurora-motto"), "::before").content,
    );
    assert.equal(cssStringValue(content), 'First line\nSecond\tline "quoted" \\ done');
    await win.close();
  });
});
