import { afterEach, describe, expect, it } from "vitest";
import { previewOf, siteOf } from "./linkPreviews";

afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

function withPreview(answer: (url: string) => unknown) {
  const asked: string[] = [];
  const LinkPreview = (url: string) => {
    asked.push(url);
    const v = answer(url);
    return v instanceof Error ? Promise.reject(v.message) : Promise.resolve(v);
  };
  (globalThis as { window?: unknown }).window = { velmora: { App: { LinkPreview } } };
  return asked;
}

describe("link previews", () => {
  it("asks once per address, failures and empty answers included", async () => {
    const asked = withPreview((u) => (u.includes("bad") ? new Error("предпросмотр ссылок выключен в настройках") : u.includes("empty") ? { url: u } : { site: "Пример", title: "План" }));
    expect(await previewOf("https://a.example/plan")).toEqual({ site: "Пример", title: "План" });
    expect(await previewOf("https://a.example/plan")).toEqual({ site: "Пример", title: "План" });
    expect(await previewOf("https://bad.example/")).toBeNull();
    expect(await previewOf("https://bad.example/")).toBeNull();
    expect(await previewOf("https://empty.example/")).toBeNull();
    expect(asked).toEqual(["https://a.example/plan", "https://bad.example/", "https://empty.example/"]);
  });

  it.each([
    [{ site: "Хабр" }, "https://habr.com/x", "Хабр"],
    [{ title: "T" }, "https://www.example.org:8443/a", "example.org"],
    [{ title: "T" }, "не адрес", ""],
  ])("site of %j at %s is %s", (p, url, want) => expect(siteOf(p, url)).toBe(want));
});
