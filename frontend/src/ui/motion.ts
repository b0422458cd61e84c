// Motion shared by the views: the user's reduced-motion preference, the
// animation library's named eases and the hero entrance timeline.
import { gsap } from "gsap";
import { CustomEase } from "gsap/CustomEase";
import { SplitText } from "gsap/SplitText";
import { useLayoutEffect, type RefObject } from "react";

import { prefersReducedMotion } from "./viewTransition";

export { prefersReducedMotion, REDUCED_MOTION_QUERY } from "./viewTransition";

let registered = false;

export function registerEases(): void {
  if (registered) return;
  registered = true;
  gsap.registerPlugin(CustomEase, SplitText);
  CustomEase.create("jxo-out", "0.16, 1, 0.3, 1");
  CustomEase.create("jxo-in-out", "0.65, 0, 0.35, 1");
  CustomEase.create("jxo-pop", "0.34, 1.3, 0.5, 1");
}

export interface HeroEntranceOptions {
  splitHeadline?: boolean;
  success?: boolean;
}

const CLEARED = "transform,opacity,visibility";

// The elements of the scope that match, leaving out those hidden from
// assistive technology.
function shown(scope: HTMLElement, selector: string): HTMLElement[] {
  return Array.from(scope.querySelectorAll<HTMLElement>(selector)).filter(
    (element) => !element.closest('[aria-hidden="true"]'),
  );
}

export function heroEntrance(scope: HTMLElement, { splitHeadline = false, success = false }: HeroEntranceOptions = {}) {
  registerEases();
  let split: SplitText | null = null;
  const revert = () => {
    split?.revert();
    split = null;
  };
  const timeline = gsap.timeline({
    defaults: { ease: "jxo-out", duration: 0.58, clearProps: CLEARED },
    onComplete: revert,
  });
  const ring = shown(scope, ".hero .ring");
  if (ring.length) timeline.from(ring, { scale: 0.62, autoAlpha: 0, duration: 0.72, ease: "jxo-pop" }, 0);
  const headline = scope.querySelector<HTMLElement>(".hero .headline");
  if (headline) {
    if (splitHeadline) {
      split = new SplitText(headline, { type: "chars", aria: "auto" });
      timeline.from(split.chars, { yPercent: 90, autoAlpha: 0, duration: 0.55, stagger: 0.034 }, 0.14);
    } else {
      timeline.from(headline, { y: 12, autoAlpha: 0, duration: 0.5 }, 0.14);
    }
  }
  const texts = shown(scope, ".hero .sub, .hero .flow, .hero .microcue, .hero .prov, .hero .desc");
  if (texts.length) timeline.from(texts, { y: 10, autoAlpha: 0, duration: 0.5, stagger: 0.06 }, 0.24);
  const progress = shown(scope, ".hero .pctbig, .hero .bar, .hero .dlmeta");
  if (progress.length) timeline.from(progress, { y: 10, autoAlpha: 0, stagger: 0.07 }, 0.26);
  const rows = shown(scope, ".list.meta > .row");
  if (rows.length) timeline.from(rows, { y: 12, autoAlpha: 0, stagger: 0.07 }, 0.32);
  const actions = shown(scope, ".actions > *");
  if (actions.length) timeline.from(actions, { y: 14, autoAlpha: 0, stagger: 0.08 }, 0.38);
  if (success) {
    const check = shown(scope, ".hero .ring .jxo-check-mark")[0] as unknown as SVGGeometryElement | undefined;
    if (check && typeof check.getTotalLength === "function") {
      const length = check.getTotalLength();
      timeline.fromTo(
        check,
        { strokeDasharray: length, strokeDashoffset: length },
        { strokeDashoffset: 0, duration: 0.5, clearProps: "strokeDasharray,strokeDashoffset" },
        0.46,
      );
    }
  }
  return {
    timeline,
    revert() {
      timeline.revert();
      revert();
    },
  };
}

// Plays the entrance for each scene of the scope, when the user allows
// motion; a new scene reverts the previous one first.
export function useHeroEntrance(
  scope: RefObject<HTMLElement | null>,
  sceneKey: unknown,
  { splitHeadline = false, success = false }: HeroEntranceOptions = {},
): void {
  useLayoutEffect(() => {
    const element = scope.current;
    if (!element || prefersReducedMotion()) return;
    const entrance = heroEntrance(element, { splitHeadline, success });
    return () => entrance.revert();
  }, [scope, sceneKey, splitHeadline, success]);
}
