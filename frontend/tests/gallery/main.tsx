// The gallery page of the test build: every shared control in one page, in
// the theme, window mode, platform and language its address names
// (?theme=light&mode=expanded&platform=windows&lang=ar).
import { createRoot } from "react-dom/client";
import "../../src/bootstrap.css";
import { I18nProvider, isLang } from "../../src/i18n";
import { Gallery } from "./Gallery";

const query = new URLSearchParams(window.location.search);
const root = document.documentElement;
root.dataset.theme = query.get("theme") === "light" ? "light" : "dark";
if (query.get("theme") === "none") delete root.dataset.theme;
if (query.get("mode") === "expanded") root.dataset.windowMode = "expanded";
root.dataset.platform = query.get("platform") ?? "windows";
const lang = query.get("lang");

// The logo at the size a view would give it.
const style = document.createElement("style");
style.textContent = ".gallery-logo img { width: 96px; height: 96px; }";
document.head.append(style);

createRoot(document.getElementById("root")!).render(
  <I18nProvider initial={isLang(lang) ? lang : "en"}>
    <Gallery />
  </I18nProvider>,
);
