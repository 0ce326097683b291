import { describe, expect, it } from "vitest";
import { mockApp } from "../testing/mockApp";
import { nextAuditPage, showMore } from "./auditPages";

const entries = (from: number, n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: from - i, t: 1, actor: "", action: "settings", detail: "" }));

describe("audit pages", () => {
  it("hides more after a page of 49", async () => {
    mockApp({ AdminAudit: () => entries(49, 49) });
    const s = await nextAuditPage({ entries: [], more: false });
    expect(s.entries).toHaveLength(49);
    expect(showMore(s)).toBe(false);
  });

  it("after a full page asks for the entries before the last one shown", async () => {
    const app = mockApp({ AdminAudit: (before) => (before === 0 ? entries(120, 50) : entries(70, 20)) });
    const first = await nextAuditPage({ entries: [], more: false });
    expect(showMore(first)).toBe(true);
    const second = await nextAuditPage(first);
    expect(app.of("AdminAudit")).toEqual([[0, 50], [71, 50]]);
    expect(second.entries).toHaveLength(70);
    expect(showMore(second)).toBe(false);
  });

  it("shows no more button while nothing is shown", () => {
    expect(showMore({ entries: [], more: true })).toBe(false);
  });
});
