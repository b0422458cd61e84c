// The gallery page of the test build: every shared control in one page, in
// the theme, window mode, platform and language its address names
// (?theme=light&mode=expanded&platform=windows&lang=ar); "page=home" shows
// the home view's parts instead (tests/gallery/HomeGallery.tsx).
import { createRoot } from "react-dom/client";
import { I18nProvider, isLang } from "../../src/i18n";
import { Gallery } from "./Gallery";
import { HomeGallery } from "./HomeGallery";
import "../../src/ui/tokens.css";
import "../../src/ui/page.css";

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
    {query.get("page") === "home" ? <HomeGallery scene={query.get("scene") ?? "progress"} /> : <Gallery />}
  </I18nProvider>,
);
