import { render } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import {
  focusableElements,
  formatDateTime,
  formatMegabytes,
  morvaHomeDisplayPath,
  moveRadioSelection,
  samePath,
} from "../../src/ui";

describe("the formats", () => {
  it.each([
    [1572864, "1.5 MB"],
    [0, "0.0 MB"],
    [1048576 * 250, "250.0 MB"],
  ])("gives %d bytes as %s", (bytes, text) => expect(formatMegabytes(bytes)).toBe(text));

  it("reads numbers as Unix seconds and texts as dates", () => {
    const epoch = new Intl.DateTimeFormat("en-US", { dateStyle: "medium", timeStyle: "short" }).format(new Date(0));
    expect(formatDateTime(0, "en-US")).toBe(epoch);
    expect(formatDateTime("1970-01-01T00:00:00Z", "en-US")).toBe(epoch);
    for (const nothing of [null, undefined, "", "not a date"]) expect(formatDateTime(nothing, "en-US")).toBeNull();
  });

  it("falls back to the date's own text when the locale cannot format", () => {
    expect(formatDateTime(0, "!!")).toBe(new Date(0).toLocaleString());
  });

  it("shows the managed app's home per platform", () => {
    expect(morvaHomeDisplayPath("windows")).toBe("%USERPROFILE%\\.morva");
    expect(morvaHomeDisplayPath("macos")).toBe("~/.morva");
  });

  it.each([
    ["C:\\Apps\\Tool\\", "c:/apps/tool", true],
    ["  D:\\Morva  ", "d:\\morva\\\\", true],
    ["C:\\Apps\\Tool", "C:\\Apps\\Tools", false],
    ["C:\\Apps", "C:\\Apps\\Tool", false],
  ])("compares %s with %s", (a, b, same) => expect(samePath(a, b)).toBe(same));
});

function radioGroup(dir: "ltr" | "rtl") {
  const group = document.createElement("div");
  group.dir = dir;
  group.style.direction = dir;
  for (const key of ["a", "b", "c"]) {
    const radio = document.createElement("button");
    radio.setAttribute("role", "radio");
    radio.dataset.key = key;
    group.append(radio);
  }
  document.body.append(group);
  return group;
}

describe("the arrow keys of a radio group", () => {
  const keys = ["a", "b", "c"] as const;
  it.each([
    ["ltr", "c", "ArrowRight", "a"],
    ["ltr", "a", "ArrowLeft", "c"],
    ["ltr", "a", "ArrowDown", "b"],
    ["ltr", "a", "ArrowUp", "c"],
    ["rtl", "b", "ArrowRight", "a"],
    ["rtl", "a", "ArrowLeft", "b"],
    ["rtl", "a", "ArrowDown", "b"],
  ] as const)("in %s from %s, %s chooses %s and focuses it", (dir, from, key, chosen) => {
    const group = radioGroup(dir);
    const target = group.querySelector<HTMLElement>(`[data-key="${from}"]`)!;
    const preventDefault = vi.fn();
    expect(moveRadioSelection(keys, from, { key, target, preventDefault }, group)).toBe(chosen);
    expect(preventDefault).toHaveBeenCalled();
    expect(document.activeElement).toBe(group.querySelector(`[data-key="${chosen}"]`));
    group.remove();
  });

  it("ignores other keys and targets that are no radio", () => {
    const group = radioGroup("ltr");
    const radio = group.querySelector<HTMLElement>('[role="radio"]')!;
    const preventDefault = vi.fn();
    expect(moveRadioSelection(keys, "a", { key: "Enter", target: radio, preventDefault }, group)).toBeNull();
    expect(moveRadioSelection(keys, "a", { key: "ArrowRight", target: group, preventDefault }, group)).toBeNull();
    expect(preventDefault).not.toHaveBeenCalled();
    group.remove();
  });
});

describe("what can take focus", () => {
  it("keeps controls that are enabled, shown and reachable", () => {
    const { container } = render(
      <div>
        <button id="ok">ok</button>
        <button disabled>disabled</button>
        <a href="#x" id="link">link</a>
        <a>no target</a>
        <input id="field" />
        <select id="choice" />
        <textarea id="text" />
        <div tabIndex={0} id="custom" />
        <button tabIndex={-1}>skipped</button>
        <button hidden>hidden</button>
        <div aria-hidden="true">
          <button>unheard</button>
        </div>
        <button style={{ display: "none" }}>not displayed</button>
        <button style={{ visibility: "hidden" }}>invisible</button>
      </div>,
    );
    expect(focusableElements(container.firstElementChild as HTMLElement).map((element) => element.id)).toEqual([
      "ok",
      "link",
      "field",
      "choice",
      "text",
      "custom",
    ]);
  });
});
