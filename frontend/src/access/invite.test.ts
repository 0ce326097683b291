import { describe, expect, it } from "vitest";
import { normaliseInvite, parseInvite } from "./invite";

describe("normaliseInvite", () => {
  it.each([
    ["https://chat.example.org/join#invite=AbC&pin=12", "velmora://chat.example.org?invite=AbC&pin=12"],
    ["https://chat.example.org:8443/join#pin=12&invite=AbC", "velmora://chat.example.org:8443?pin=12&invite=AbC"],
    ["  https://chat.example.org/join#invite=AbC  ", "velmora://chat.example.org?invite=AbC"],
    // Left unchanged: a query part, another path, no invite parameter, "invite=" inside another name.
    ["https://chat.example.org/join?x=1#invite=AbC", "https://chat.example.org/join?x=1#invite=AbC"],
    ["https://chat.example.org/joins#invite=AbC", "https://chat.example.org/joins#invite=AbC"],
    ["https://chat.example.org/join/#invite=AbC", "https://chat.example.org/join/#invite=AbC"],
    ["https://chat.example.org/join#pin=12", "https://chat.example.org/join#pin=12"],
    ["https://chat.example.org/join#reinvite=AbC", "https://chat.example.org/join#reinvite=AbC"],
    ["http://chat.example.org/join#invite=AbC", "http://chat.example.org/join#invite=AbC"],
    ["velmora://chat.example.org?invite=AbC", "velmora://chat.example.org?invite=AbC"],
  ])("%s", (input, want) => {
    expect(normaliseInvite(input)).toBe(want);
  });
});

describe("parseInvite", () => {
  it("accepts a page-scheme invite and a web join link", () => {
    expect(parseInvite("velmora://srv.example?invite=Q")?.host).toBe("srv.example");
    const p = parseInvite("https://srv.example/join#invite=Q&pin=9");
    expect(p?.link).toBe("velmora://srv.example?invite=Q&pin=9");
    expect(p?.params.get("pin")).toBe("9");
  });

  it.each([
    "",
    "just text",
    "velmora://srv.example",
    "velmora://srv.example?invite=",
    "velmora:?invite=Q",
    "https://srv.example/join?x#invite=Q",
    "https://srv.example/other#invite=Q",
  ])("refuses %j", (text) => {
    expect(parseInvite(text)).toBeUndefined();
  });

  it("tells a family invite by family=1 with a login", () => {
    expect(parseInvite("velmora://h?invite=Q&family=1&login=maria")?.family).toBe(true);
    expect(parseInvite("velmora://h?invite=Q&family=1")?.family).toBe(false);
    expect(parseInvite("velmora://h?invite=Q&family=2&login=maria")?.family).toBe(false);
  });
});
