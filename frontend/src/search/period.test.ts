import { describe, expect, it } from "vitest";
import { filtersSet, noFilters, periodBounds } from "./period";

// Local time of the test process; bounds are local midnights whatever the zone.
const now = new Date(2025, 2, 10, 15, 30).getTime();
const midnight = (y: number, m: number, d: number) => new Date(y, m - 1, d).getTime();
const DAY = 86400000;

describe("period bounds", () => {
  it.each([
    ["any", "", "", { since: 0, until: 0 }],
    ["today", "", "", { since: midnight(2025, 3, 10), until: 0 }],
    ["week", "", "", { since: now - 7 * DAY, until: 0 }],
    ["month", "", "", { since: now - 30 * DAY, until: 0 }],
    ["year", "", "", { since: now - 365 * DAY, until: 0 }],
    ["custom", "2025-03-01", "2025-03-05", { since: midnight(2025, 3, 1), until: midnight(2025, 3, 6) }],
    ["custom", "2025-03-05", "2025-03-05", { since: midnight(2025, 3, 5), until: midnight(2025, 3, 6) }],
    ["custom", "2025-03-05", "2025-03-01", { since: midnight(2025, 3, 5), until: 0 }],
    ["custom", "2025-03-05", "2025-03-04", { since: midnight(2025, 3, 5), until: 0 }],
    ["custom", "", "2025-03-04", { since: 0, until: midnight(2025, 3, 5) }],
    ["custom", "2025-03-05", "", { since: midnight(2025, 3, 5), until: 0 }],
  ] as const)("%s %s..%s", (period, start, end, want) => {
    expect(periodBounds(period, start, end, now)).toEqual(want);
  });

  it("a custom period without dates is no filter; an author or a kind is", () => {
    expect(filtersSet({ ...noFilters, period: "custom" }, now)).toBe(false);
    expect(filtersSet({ ...noFilters, from: "anna" }, now)).toBe(true);
    expect(filtersSet({ ...noFilters, kind: "link" }, now)).toBe(true);
    expect(filtersSet({ ...noFilters, period: "today" }, now)).toBe(true);
  });
});
