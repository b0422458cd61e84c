import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  chooseLanguage,
  DICTIONARY,
  I18nProvider,
  LANGUAGES,
  languageDirection,
  pickLanguage,
  TEXT_KEYS,
  translate,
  useChosenLanguage,
  useI18n,
  type Lang,
} from "../../src/i18n";

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

describe("choosing the language", () => {
  it.each([
    [["zh-Hant-HK"], "zh-TW"],
    [["zh-TW"], "zh-TW"],
    [["zh-MO"], "zh-TW"],
    [["zh-SG"], "zh-CN"],
    [["zh"], "zh-CN"],
    [["pt-br"], "pt-BR"],
    [["es-419"], "es"],
    [["en-GB"], "en"],
    [["nl-NL", "de-AT"], "de"],
    [["", "ar-EG"], "ar"],
    [["nl", "sv"], "en"],
    [[], "en"],
  ])("gives %j the language %s", (languages, code) => {
    expect(pickLanguage({ stored: null, languages })).toBe(code);
  });

  it("prefers an exact stored code; a stored ZH-cn is no code, so the browser decides", () => {
    expect(pickLanguage({ stored: "ja", languages: ["fr-FR"] })).toBe("ja");
    expect(pickLanguage({ stored: "ZH-cn", languages: ["fr-FR"] })).toBe("fr");
  });

  it("falls back to the single preferred language when the list is empty", () => {
    expect(pickLanguage({ stored: null, languages: [], language: "ko-KR" })).toBe("ko");
    expect(pickLanguage({ stored: null, languages: null, language: null })).toBe("en");
  });

  it("reads the stored choice and the browser at start", () => {
    vi.stubGlobal("navigator", { languages: ["ru-RU"], language: "ru-RU" });
    expect(chooseLanguage()).toBe("ru");
    localStorage.setItem("jxo.lang", "zh-TW");
    expect(chooseLanguage()).toBe("zh-TW");
  });

  it("writes Arabic right to left and everything else left to right", () => {
    expect(languageDirection("ar")).toBe("rtl");
    expect(languageDirection("en")).toBe("ltr");
    expect(languageDirection("xx")).toBe("ltr");
  });
});

describe("looking texts up", () => {
  it("fills placeholders and leaves the others as written", () => {
    expect(translate("en", "themes.select.count", { n: 3 })).toBe("3 selected");
    expect(translate("zh-CN", "themes.select.count", { n: 3 })).toBe("已选 3 项");
    expect(translate("en", "confirm.title", { other: 1 })).toBe("Update to {version}?");
    expect(translate("en", "confirm.title", { version: "1.9.0", extra: "x" })).toBe("Update to 1.9.0?");
  });

  it("sets each value into right-to-left text as an isolate of its own direction", () => {
    const note = translate("ar", "uninstall.keepDataNote", { path: "%USERPROFILE%\\.morva" });
    expect(note).toContain("(\u2068%USERPROFILE%\\.morva\u2069)");
    expect(translate("ar", "confirm.title", { version: "1.9.0" })).toContain("\u20681.9.0\u2069");
    expect(translate("ar", "home.update.title")).toBe(DICTIONARY.ar["home.update.title"]);
    expect(translate("en", "uninstall.keepDataNote", { path: "~/.morva" })).not.toMatch(/[\u2066-\u2069]/);
  });

  it("falls back key by key to English, then to the key", () => {
    const missing = "home.error.title";
    const saved = DICTIONARY.ar[missing];
    delete DICTIONARY.ar[missing];
    try {
      expect(translate("ar", missing)).toBe("Check failed");
      expect(translate("ar", "home.error.sub")).toBe(DICTIONARY.ar["home.error.sub"]);
      expect(translate("ar", "no.such.key")).toBe("no.such.key");
    } finally {
      DICTIONARY.ar[missing] = saved;
    }
  });
});

function Probe() {
  const { t, lang, setLang } = useI18n();
  const chosen = useChosenLanguage();
  return (
    <button type="button" onClick={() => setLang("ar")}>
      {chosen}/{lang}:{t("nav.back")}
    </button>
  );
}

// The page's frames and tasks, under the test's clock.
const FRAMES: Parameters<typeof vi.useFakeTimers>[0] = {
  toFake: ["setTimeout", "clearTimeout", "requestAnimationFrame", "cancelAnimationFrame"],
};
const nextFrame = () =>
  act(async () => {
    vi.advanceTimersByTime(20);
  });

describe("the language provider", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("shows the choice at once, then switches the texts and publishes lang and dir once it is painted", async () => {
    vi.useFakeTimers(FRAMES);
    render(
      <I18nProvider initial="en">
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByRole("button").textContent).toBe("en/en:Back");
    expect(document.documentElement.lang).toBe("en");
    await act(async () => screen.getByRole("button").click());
    expect(screen.getByRole("button").textContent).toBe("ar/en:Back");
    expect(localStorage.getItem("jxo.lang")).toBe("ar");
    expect(document.documentElement.lang).toBe("en");
    await nextFrame();
    expect(screen.getByRole("button").textContent).toBe("ar/ar:رجوع");
    expect(document.documentElement.lang).toBe("ar");
    expect(document.documentElement.dir).toBe("rtl");
  });

  it("switches inside a view transition where the document offers one, after the choice is painted", async () => {
    vi.useFakeTimers(FRAMES);
    const startViewTransition = vi.fn((update: () => void) => update());
    Object.assign(document, { startViewTransition });
    try {
      render(
        <I18nProvider initial="en">
          <Probe />
        </I18nProvider>,
      );
      await act(async () => screen.getByRole("button").click());
      expect(startViewTransition).not.toHaveBeenCalled();
      await nextFrame();
      expect(startViewTransition).toHaveBeenCalledTimes(1);
      expect(screen.getByRole("button").textContent).toBe("ar/ar:رجوع");
    } finally {
      delete (document as { startViewTransition?: unknown }).startViewTransition;
    }
  });

  it("refuses a lookup outside the provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useI18n must be used within I18nProvider");
  });
});

// Checks every later text keeps too: one key set in all languages, drawn
// from the key list, with the same placeholders, and nothing left in
// English but the names.
describe("the dictionary", () => {
  const codes = LANGUAGES.map((l) => l.code) as Lang[];
  const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
  const NAMES = new Set(["Morva", "Tavren", "ILVO"]);

  it("has the 405 keys in its list, once each", () => {
    expect(TEXT_KEYS.length).toBe(405);
    expect(new Set(TEXT_KEYS).size).toBe(405);
  });

  it("holds every key of the list, and no other, in every language", () => {
    const listed = [...TEXT_KEYS].sort();
    for (const code of codes) expect(Object.keys(DICTIONARY[code]).sort(), code).toEqual(listed);
  });

  it("keeps every placeholder of a key in every language", () => {
    for (const code of codes)
      for (const [key, text] of Object.entries(DICTIONARY.en))
        expect(placeholders(DICTIONARY[code][key as keyof typeof DICTIONARY.en] ?? ""), `${code} ${key}`).toEqual(
          placeholders(text),
        );
  });

  it("copies no English text into another language beyond names", () => {
    for (const code of codes.filter((c) => c !== "en"))
      for (const [key, text] of Object.entries(DICTIONARY.en)) {
        if (NAMES.has(text)) continue;
        expect(DICTIONARY[code][key as keyof typeof DICTIONARY.en], `${code} ${key}`).not.toBe(text);
      }
  });

  it("has no blank text", () => {
    for (const code of codes)
      for (const [key, text] of Object.entries(DICTIONARY[code])) expect(text?.trim(), `${code} ${key}`).not.toBe("");
  });

  // The glossary's rows, by term: the word of each language, in the
  // columns' order.
  const glossary = new Map(
    readFileSync(join(__dirname, "../../src/i18n/glossary.md"), "utf8")
      .split("\n")
      .filter((line) => line.startsWith("| ") && !line.startsWith("| term"))
      .map((line) => line.split("|").slice(1, -1).map((cell) => cell.trim()))
      .map(([term, ...words]) => [term, words.map((word) => word.split(" / "))] as const),
  );
  const columns = ["en", "zh-CN", "zh-TW", "ja", "ko", "fr", "de", "es", "pt-BR", "ru", "ar"] as const;
  // Terms whose words every language writes as they stand, uninflected.
  it.each(["mirror", "automatic", "details (disclosure)", "reload", "signature", "package", "server", "proxy"])(
    "writes the glossary's word for %s in every text that names it",
    (term) => {
      const words = glossary.get(term);
      expect(words, term).toBeDefined();
      const english = new RegExp(`\\b(${words![0].join("|")})\\b`, "i");
      const named = Object.entries(DICTIONARY.en).filter(([, text]) => english.test(text ?? ""));
      expect(named.length, term).toBeGreaterThan(0);
      for (const [index, code] of columns.entries())
        for (const [key] of named) {
          const text = (DICTIONARY[code][key as keyof typeof DICTIONARY.en] ?? "").toLowerCase();
          expect(
            words![index].some((word) => text.includes(word.toLowerCase())),
            `${code} ${key}: ${text}`,
          ).toBe(true);
        }
    },
  );
});
