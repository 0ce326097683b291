import { beforeEach, describe, expect, it } from "vitest";
import { answerDanger, dangerStore } from "../kit/confirm";
import { notices } from "../kit/notices";
import { mockApp, type MockApp } from "../testing/mockApp";
import { panicAll, panicServer, pinProblem } from "./panicOps";

const tick = () => new Promise((r) => setTimeout(r, 0));
let app: MockApp;
beforeEach(() => {
  for (const n of notices.list()) notices.dismiss(n.id);
  app = mockApp({ Panic: () => null });
});

describe("panic PIN form", () => {
  it.each([
    ["12345", "12345", "Тревожный PIN: от 6 символов."],
    ["123456", "123457", "PIN не совпадает."],
    ["123456", "123456", ""],
  ])("%j / %j gives %j", (a, b, text) => expect(pinProblem(a, b)).toBe(text));
});

describe("alarms", () => {
  it("runs the server alarm with the typed PIN and says the data is gone", async () => {
    const asked = panicServer();
    await tick();
    const req = dangerStore.get()!;
    expect(req).toMatchObject({ title: "«Тревога: сервер»", word: "СТЕРЕТЬ СЕРВЕР", secretLabel: "Тревожный PIN", confirmLabel: "Стереть данные сервера" });
    await req.run("246810");
    answerDanger(true);
    await asked;
    expect(app.of("Panic")).toEqual([["server", "246810"]]);
    expect(notices.list().map((n) => n.text)).toEqual(["Данные сервера стёрты"]);
  });

  it("runs the full alarm with no notice after it", async () => {
    const asked = panicAll();
    await tick();
    const req = dangerStore.get()!;
    expect(req).toMatchObject({ title: "«Тревога: всё»", word: "СТЕРЕТЬ ВСЁ", confirmLabel: "Стереть всё" });
    await req.run("246810");
    answerDanger(true);
    await asked;
    expect(app.of("Panic")).toEqual([["all", "246810"]]);
    expect(notices.list()).toEqual([]);
  });
});
