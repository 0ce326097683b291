import { describe, expect, it } from "vitest";
import { adminTabs, shownTab, tabForKey } from "./tabs";

const ids = (role: string, offered: string[], mounted?: (id: string) => boolean) =>
  adminTabs(role, (m) => offered.includes(m), mounted).map((t) => t.id);

describe("administration tab row", () => {
  it("gates the extra tabs by the offered methods and the owner's role", () => {
    expect(ids("admin", [])).toEqual(["users", "invites", "rooms", "server", "audit", "panic"]);
    expect(ids("admin", ["ServerTranscription", "ServerBot", "ServerSupport"])).toEqual([
      "users", "invites", "rooms", "server", "transcribe", "audit", "panic",
    ]);
    expect(ids("owner", ["ServerTranscription", "ServerBot", "ServerSupport"])).toEqual([
      "users", "invites", "rooms", "server", "transcribe", "bot", "support", "audit", "panic",
    ]);
    expect(ids("owner", ["ServerBot"], (id) => id !== "users")).toEqual(["invites", "rooms", "server", "bot", "audit", "panic"]);
  });

  it("moves with wrap-around, Home and End, and ignores other keys", () => {
    const tabs = adminTabs("admin", () => false);
    expect(tabForKey(tabs, "users", "ArrowRight")).toBe("invites");
    expect(tabForKey(tabs, "panic", "ArrowRight")).toBe("users");
    expect(tabForKey(tabs, "users", "ArrowLeft")).toBe("panic");
    expect(tabForKey(tabs, "rooms", "Home")).toBe("users");
    expect(tabForKey(tabs, "rooms", "End")).toBe("panic");
    expect(tabForKey(tabs, "rooms", "Enter")).toBeUndefined();
  });

  it("falls back to the first tab when the wanted one is missing", () => {
    const tabs = adminTabs("admin", () => false, (id) => id !== "users");
    expect(shownTab(tabs, "users")).toBe("invites");
    expect(shownTab(tabs, "bot")).toBe("invites");
    expect(shownTab(tabs, "audit")).toBe("audit");
  });
});
