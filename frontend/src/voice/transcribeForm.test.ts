import { describe, expect, it } from "vitest";
import { buildPatch, checkLimit, fallbackOptions, formOf, hasChanges, languageOptions, LANGUAGES, minutesText, moneyText, tallyText, type TranscribeView } from "./transcribeForm";

const view = (over: Partial<TranscribeView> = {}): TranscribeView => ({
  provider: "openrouter", fallback: "gemini", models: { openrouter: "openai/whisper-1", gemini: "gemini-flash-latest" },
  key_tails: { openrouter: "…abcd", gemini: "" }, user_minutes_day: 30, server_minutes_day: 600, monthly_usd: 10, long_minutes: 5,
  language: "", configured: true, providers: ["gemini", "openrouter"], ...over,
});

describe("limit checks", () => {
  it.each([
    ["long_minutes", "16", { error: "Записи длиннее (минут) — только в Gemini: от 1 до 15" }],
    ["long_minutes", "0", { error: "Записи длиннее (минут) — только в Gemini: от 1 до 15" }],
    ["long_minutes", "15", { value: 15 }],
    ["long_minutes", " 1 ", { value: 1 }],
    ["monthly_usd", "12,5", { value: 12.5 }],
    ["monthly_usd", "0", { value: 0 }],
    ["monthly_usd", "100001", { error: "Предел расходов в месяц, $: от 0 до 100000" }],
    ["user_minutes_day", "2.5", { error: "Минут звука на человека в день: от 1 до 100000" }],
    ["user_minutes_day", "abc", { error: "Минут звука на человека в день: от 1 до 100000" }],
    ["user_minutes_day", "", { error: "Минут звука на человека в день: от 1 до 100000" }],
    ["server_minutes_day", "1e3", { error: "Минут звука на весь сервер в день: от 1 до 1000000" }],
  ] as const)("%s %j", (key, text, want) => expect(checkLimit(key, text)).toEqual(want));
});

describe("the form", () => {
  it("has no changes as loaded, and a patch of only what changed", () => {
    const c = view();
    const f = formOf(c);
    expect(f.language).toBe("ru");
    expect(hasChanges(f, c)).toBe(false);
    const g = { ...f, language: "en", models: { ...f.models, gemini: "" }, limits: { ...f.limits, monthly_usd: "12,5" } };
    expect(hasChanges(g, c)).toBe(true);
    expect(buildPatch(g, c)).toEqual({ patch: { language: "en", models: { gemini: "" }, monthly_usd: 12.5 } });
  });

  it("sends nothing when a changed limit is refused", () => {
    const c = view();
    const f = formOf(c);
    expect(buildPatch({ ...f, provider: "gemini", limits: { ...f.limits, long_minutes: "16" } }, c)).toEqual({
      error: "Записи длиннее (минут) — только в Gemini: от 1 до 15",
    });
  });

  it("never offers the main provider as the fallback", () => {
    expect(fallbackOptions("openrouter")).toEqual(["", "gemini"]);
    expect(fallbackOptions("gemini")).toEqual(["", "openrouter"]);
  });

  it("offers a configured language the list lacks just before automatic detection", () => {
    expect(languageOptions("ru")).toBe(LANGUAGES);
    const withCode = languageOptions("pt");
    expect(withCode.slice(-2)).toEqual([["pt", "pt"], ["auto", "Определять автоматически"]]);
    expect(withCode).toHaveLength(LANGUAGES.length + 1);
  });
});

describe("usage texts", () => {
  it.each([
    [0, "0,0"],
    [90, "1,5"],
    [599, "10,0"],
    [600, "10"],
    [3630, "61"],
  ])("%i s is %s min", (s, want) => expect(minutesText(s)).toBe(want));

  it.each([
    [0, "$0,0000"],
    [0.0123, "$0,0123"],
    [0.99995, "$1,0000"],
    [1, "$1,00"],
    [12.345, "$12,35"],
  ])("%f dollars is %s", (v, want) => expect(moneyText(v)).toBe(want));

  it("adds the failures only when some failed", () => {
    expect(tallyText({ seconds: 90, cost: 0.01, requests: 3, failed: 0 })).toBe("3 запросов, 1,5 мин, $0,0100");
    expect(tallyText({ seconds: 90, cost: 2, requests: 3, failed: 1 })).toBe("3 запросов, 1,5 мин, $2,00, ошибок 1");
  });
});
