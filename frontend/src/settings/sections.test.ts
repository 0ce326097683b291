import { describe, expect, it } from "vitest";
import { chosenSection, tabTarget, visibleSections } from "./sections";

const ids = (role: string, methods: string[]) => visibleSections({ role, offers: (m) => methods.includes(m) }).map((s) => s.id);
const base = ["general", "appearance", "notifications", "calls", "storage", "security"];
const agents = ["MyAgents", "CloudAgents"];

describe("settings sections", () => {
  it.each([
    ["member", agents, [...base, "agents", "about"]],
    ["owner", agents, [...base, "agents", "admin", "about"]],
    ["admin", [], [...base, "admin", "about"]],
    ["agent", agents, [...base, "about"]],
    ["member", ["CloudAgents"], [...base, "agents", "about"]],
    ["member", ["Transcribe", "LinkShares"], ["general", "appearance", "notifications", "calls", "voice", "storage", "shares", "security", "about"]],
  ])("role %s with %j shows the right sections in order", (role, methods, want) => {
    expect(ids(role, methods)).toEqual(want);
  });

  it("falls back to the first visible section for a hidden, unknown or missing stored id", () => {
    const visible = visibleSections({ role: "member", offers: () => false });
    expect(chosenSection("shares", visible)).toBe("general");
    expect(chosenSection("nope", visible)).toBe("general");
    expect(chosenSection(null, visible)).toBe("general");
    expect(chosenSection("security", visible)).toBe("security");
    expect(chosenSection("admin", visibleSections({ role: "owner", offers: () => false }))).toBe("admin");
  });

  it.each([
    ["ArrowDown", 0, 1],
    ["ArrowRight", 4, 0],
    ["ArrowUp", 0, 4],
    ["ArrowLeft", 3, 2],
    ["Home", 3, 0],
    ["End", 1, 4],
    ["a", 1, undefined],
  ])("tab key %s from %i of five goes to %s", (key, from, to) => {
    expect(tabTarget(key, from, 5)).toBe(to);
  });
});
