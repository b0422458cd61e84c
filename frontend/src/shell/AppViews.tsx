// The view router: the navigation rail and the views. The home view stays
// mounted (hidden behind the others), so its operation, progress and
// polling survive navigation; the other views exist only while shown. Each
// view's wrapper is a box that fills the card: a wrapper without a box of
// its own left pieces of the hidden home view on the window's screen, as
// the web view repainted only part of what its children had covered.
import { useCallback, useEffect, useRef, useState } from "react";
import { focusWithoutScroll, viewFocusTarget } from "../ui/focusMoves";
import { withViewTransition } from "../ui/viewTransition";
import { VIEWS, type ViewName } from "../views";
import { NavigationRail, type RailSection } from "./NavigationRail";
import "./shell.css";

export function railSectionOf(view: ViewName): RailSection {
  return view === "home" || view === "themes" || view === "config" ? view : "settings";
}

export function AppViews() {
  const [view, setView] = useState<ViewName>("home");
  const shown = useRef<ViewName>("home");

  // Going home runs inside a view transition; every other change at once.
  const navigate = useCallback((to: ViewName) => {
    if (to === shown.current) return;
    shown.current = to;
    if (to === "home") withViewTransition(() => setView(to));
    else setView(to);
  }, []);

  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    const frame = requestAnimationFrame(() => {
      const wrapper = document.querySelector(`[data-view="${view}"]`);
      if (!wrapper || wrapper.contains(document.activeElement)) return;
      focusWithoutScroll(viewFocusTarget(wrapper));
    });
    return () => cancelAnimationFrame(frame);
  }, [view]);

  const Home = VIEWS.home;
  const Other = view === "home" ? null : VIEWS[view];
  return (
    <>
      <NavigationRail section={railSectionOf(view)} onNavigate={navigate} />
      <div className="pop app">
        <div className="view-frame" data-view="home" hidden={view !== "home"}>
          <Home navigate={navigate} />
        </div>
        {Other && (
          <div key={view} className="view-frame" data-view={view}>
            <Other navigate={navigate} />
          </div>
        )}
      </div>
    </>
  );
}
