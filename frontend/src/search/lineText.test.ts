import { describe, expect, it } from "vitest";
import { addressesOf, hitAddress, searchText } from "./lineText";
import type { LineView } from "../conversation/types";

const voice = { id: 1, name: "v.m4a", size: 10, kind: "audio", voice: true };

describe("search text of a line", () => {
  it.each([
    ["voice with transcript and text", { file: { ...voice, duration: 65400 }, transcript: { text: "привет всем" }, text: "подпись" }, "🎤 1:05 · привет всем — подпись"],
    ["voice with transcript, short", { file: { ...voice, duration: 200 }, transcript: { text: "да" }, text: "" }, "🎤 0:01 · да"],
    ["voice with transcript, no duration", { file: voice, transcript: { text: "да" }, text: "" }, "🎤 да"],
    ["voice without transcript", { file: { ...voice, duration: 3000 }, text: "" }, "🎤 Голосовое сообщение, 0:03"],
    ["voice without transcript, with text", { file: voice, text: "послушай" }, "🎤 Голосовое сообщение — послушай"],
    ["file-link card", { link: { name: "big.iso" }, text: "" }, "📦 big.iso"],
    ["attachment with text", { file: { id: 2, name: "отчёт.pdf", size: 1, kind: "file" }, text: "вот" }, "📎 отчёт.pdf — вот"],
    ["attachment alone", { file: { id: 2, name: "фото.jpg", size: 1, kind: "image" }, text: "" }, "📎 фото.jpg"],
    ["plain text", { text: "просто текст" }, "просто текст"],
  ])("%s", (_what, line, want) => {
    expect(searchText(line as Partial<LineView> as LineView)).toBe(want);
  });
});

describe("addresses of link hits", () => {
  it("cuts any trailing closer run, balanced or not", () => {
    expect(addressesOf("см. (https://a.example/x_(y)) и www.b.example/путь».")).toEqual(["https://a.example/x_(y", "www.b.example/путь"]);
  });

  it("shows the address holding a query word, else the first", () => {
    const text = "https://one.example/a и https://two.example/план";
    expect(hitAddress(text, ["план"])).toBe("https://two.example/план");
    expect(hitAddress(text, ["нет"])).toBe("https://one.example/a");
    expect(hitAddress("без адресов", ["нет"])).toBe("");
  });
});
