import { describe, expect, it } from "vitest";
import { mockApp } from "../testing/mockApp";
import { botChanged, botFormOf, botPatch, checkLimit, limitText, moneyText, tallyText, type BotView } from "./botForm";
import { canTestKey, testBotKey } from "./ops";

const view: BotView = {
  key_tail: "…ab12", model: "anthropic/claude-haiku-5.5", default_model: "anthropic/claude-haiku-5.5", prompt: "Ты Ambrik.",
  default_prompt: "Ты Ambrik.", max_tokens: 800, voice: true, user_day: 50, server_day: 500, monthly_usd: 5, allow_training: false,
  web: false, configured: true,
};

describe("Ambrik limits", () => {
  it.each([
    ["monthly_usd", "2,5", 2.5],
    ["monthly_usd", "-1", -1],
    ["user_day", "-1", -1],
    ["user_day", "100000", 100000],
    ["server_day", " 7 ", 7],
  ] as const)("%s %j reads as %d", (key, text, want) => {
    expect(checkLimit(key, text)).toEqual({ value: want });
  });

  it.each([
    ["user_day", "2,5", "Вопросов на человека в день: от 1 до 100000, или -1 — без лимита"],
    ["server_day", "0", "Вопросов на весь сервер в день: от 1 до 1000000, или -1 — без лимита"],
    ["monthly_usd", "0", "Предел расходов в месяц, $: от 1 до 100000, или -1 — без лимита"],
    ["user_day", "100001", "Вопросов на человека в день: от 1 до 100000, или -1 — без лимита"],
    ["monthly_usd", "-2", "Предел расходов в месяц, $: от 1 до 100000, или -1 — без лимита"],
    ["user_day", "много", "Вопросов на человека в день: от 1 до 100000, или -1 — без лимита"],
  ] as const)("%s %j is refused", (key, text, error) => {
    expect(checkLimit(key, text)).toEqual({ error });
  });

  it("saves only what changed, limits read with a decimal comma", () => {
    const f = { ...botFormOf(view), limits: { user_day: "50", server_day: "-1", monthly_usd: "2,5" } };
    expect(botPatch(f, view)).toEqual({ patch: { server_day: -1, monthly_usd: 2.5 } });
    expect(botPatch({ ...botFormOf(view), maxTokens: "49" }, view)).toEqual({ error: "Длина ответа: от 50 до 4000 токенов" });
    expect(botPatch({ ...botFormOf(view), prompt: "   " }, view)).toEqual({
      error: "Системный промпт пуст: верните текст по умолчанию кнопкой «Вернуть как было»",
    });
  });

  it("counts a prompt changed only in white space as no change", () => {
    const f = botFormOf(view);
    expect(botChanged(f, view)).toBe(false);
    expect(botChanged({ ...f, prompt: "  Ты Ambrik.\n" }, view)).toBe(false);
    expect(botPatch({ ...f, prompt: "  Ты Ambrik.\n" }, view)).toEqual({ patch: {} });
    expect(botChanged({ ...f, prompt: "Ты бот." }, view)).toBe(true);
    expect(botChanged({ ...f, web: true }, view)).toBe(true);
    expect(botChanged({ ...f, limits: { ...f.limits, monthly_usd: "5" } }, view)).toBe(false);
  });
});

describe("Ambrik usage texts", () => {
  it("writes money with a decimal comma, 2 places from $1 and 4 below", () => {
    expect(moneyText(1.5)).toBe("$1,50");
    expect(moneyText(0.0123)).toBe("$0,0123");
    expect(limitText("monthly_usd", 5)).toBe("$5,00");
    expect(limitText("server_day", -1)).toBe("без лимита");
    expect(limitText("server_day", 500)).toBe("500");
  });
  it("adds the failures to a tally only when there were some", () => {
    expect(tallyText({ questions: 3, in_tokens: 1000, out_tokens: 234, usd: 0.5 })).toMatch(/^3 вопросов, 1\s234 токенов, \$0,5000$/);
    expect(tallyText({ questions: 3, failed: 1, usd: 1 })).toBe("3 вопросов, 0 токенов, $1,00, ошибок 1");
  });
});

describe("testing the OpenRouter key", () => {
  it("saves a typed key first, then tests", async () => {
    const app = mockApp({ SaveBotSettings: () => ({ available: true, canAdmin: true }), TestBot: () => null });
    await testBotKey("  sk-or-v1-abcdefghijklmnopqrstuvwxyz  ");
    expect(app.calls.map((c) => c[0])).toEqual(["SaveBotSettings", "TestBot"]);
    expect(app.of("SaveBotSettings")[0]).toEqual([{ key: "sk-or-v1-abcdefghijklmnopqrstuvwxyz" }]);
  });
  it("tests the stored key alone when nothing is typed", async () => {
    const app = mockApp({ SaveBotSettings: () => null, TestBot: () => null });
    await testBotKey("  ");
    expect(app.calls.map((c) => c[0])).toEqual(["TestBot"]);
  });
  it("is disabled with neither a typed nor a stored key, and while busy", () => {
    expect(canTestKey(false, "", false)).toBe(false);
    expect(canTestKey(false, " ", false)).toBe(false);
    expect(canTestKey(false, "", true)).toBe(true);
    expect(canTestKey(false, "sk", false)).toBe(true);
    expect(canTestKey(true, "sk", true)).toBe(false);
  });
});
