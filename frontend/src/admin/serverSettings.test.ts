import { describe, expect, it } from "vitest";
import { changedKeys, checkChanges, shownGroups } from "./serverSettings";

const server = {
  message_ttl_days: 30,
  max_db_mb: 4096,
  file_links: 1,
  file_relay_kbps: 512,
  file_relay_call_kbps: 256,
  unknown_key: 7,
};
const texts = (over: Record<string, string>) => ({ ...Object.fromEntries(Object.entries(server).map(([k, v]) => [k, String(v)])), ...over });

describe("server settings form", () => {
  it("shows only known keys the server returned, grouped in order", () => {
    const g = shownGroups(server);
    expect(g.map((x) => x.group)).toEqual(["Сроки и лимиты", "Большие файлы по ссылке"]);
    expect(g[0].specs.map((s) => s.key)).toEqual(["message_ttl_days", "max_db_mb"]);
    expect(shownGroups({})).toEqual([]);
  });

  it("counts a setting as changed when its trimmed text differs", () => {
    expect(changedKeys(server, texts({ message_ttl_days: " 30 " }))).toEqual([]);
    expect(changedKeys(server, texts({ message_ttl_days: "31", file_links: "0" }))).toEqual(["message_ttl_days", "file_links"]);
  });

  it.each([
    ["max_db_mb below its minimum", { max_db_mb: "1000" }, "Общий лимит данных, МБ: от 1024 до 1048576"],
    ["a fraction", { message_ttl_days: "1.5" }, "Срок жизни сообщений, дней: от 1 до 365"],
    ["a negative number", { file_links: "-1" }, "Большие файлы по ссылке (0 или 1): от 0 до 1"],
    ["call speed above the relay speed", { file_relay_call_kbps: "1024" }, "Скорость во время звонка (1024 КБ/с) не может быть больше обычной (512 КБ/с)"],
  ])("refuses %s", (_n, over, error) => {
    expect(checkChanges(server, texts(over))).toEqual({ error });
  });

  it("lets a call speed pass when the relay is 0, and sends only the changed keys", () => {
    expect(checkChanges(server, texts({ file_relay_kbps: "0", file_relay_call_kbps: "100" }))).toEqual({
      changes: { file_relay_kbps: 0, file_relay_call_kbps: 100 },
    });
    expect(checkChanges(server, texts({ message_ttl_days: "60", max_db_mb: "2048" }))).toEqual({
      changes: { message_ttl_days: 60, max_db_mb: 2048 },
    });
  });
});
