// The last-resort screens of the test build, each alone in its page as the
// program shows it: ?screen=static (the loader's static crash page) or
// ?screen=root (the root error boundary's screen), in the theme and
// language the address names (&theme=light&lang=ar).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { RootErrorBoundary } from "../../src/boot/bootstrap";
import { renderStaticCrash } from "../../src/boot/staticCrash";
import "../../src/ui/tokens.css";
import "../../src/ui/page.css";

const query = new URLSearchParams(window.location.search);
const root = document.documentElement;
root.dataset.theme = query.get("theme") === "light" ? "light" : "dark";
root.dataset.platform = "windows";
const lang = query.get("lang");
if (lang) localStorage.setItem("jxo.lang", lang);
else localStorage.removeItem("jxo.lang");

function Failing(): never {
  throw new Error("the view failed to render");
}

if (query.get("screen") === "static") {
  renderStaticCrash(new Error("Failed to fetch dynamically imported module: /assets/bootstrap.js"));
} else {
  createRoot(document.getElementById("root")!).render(
    <StrictMode>
      <RootErrorBoundary>
        <Failing />
      </RootErrorBoundary>
    </StrictMode>,
  );
}
