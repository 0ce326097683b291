import { describe, expect, it } from "vitest";
import { cacheTotal, clearedLine, kindRows, roomRows, shareLine } from "./storage";

describe("storage rows", () => {
  it("lists kinds that hold bytes and rooms only when two or more hold media", () => {
    const s = { total: 3000, files: 4, kinds: { image: 1000, video: 0, thumb: 2000 }, rooms: [{ room: 1, name: "a", bytes: 3000 }] };
    expect(kindRows(s).map((r) => r.label)).toEqual(["Фото", "Миниатюры"]);
    expect(roomRows(s)).toEqual([]);
    const many = { ...s, rooms: Array.from({ length: 10 }, (_, i) => ({ room: i + 1, name: "r" + i, bytes: 100 - i })) };
    const rows = roomRows(many);
    expect(rows.length).toBe(8);
    expect(rows[0]).toEqual({ room: 1, kind: "", label: "#r0", bytes: 100 });
    expect(cacheTotal(s)).toEqual({ total: "3 КБ", rest: " на этом устройстве, файлов: 4" });
    expect(cacheTotal({ total: 0, files: 0 }).rest).toBe(" на этом устройстве");
    expect(clearedLine("Весь кэш", 2048)).toBe("Весь кэш: освобождено 2 КБ");
  });

  it("writes a share's line", () => {
    const base = { offer: "a", room: 1, name: "film.mkv", size: 5 * 2 ** 20, expires: new Date(2026, 11, 20).getTime() };
    expect(shareLine({ ...base, roomName: "Проба", state: "serving", downloaded: 1, fetching: 2 })).toBe(
      "5,0 МБ · Проба · до 20 декабря · скачали: 1, качают: 2",
    );
    expect(shareLine({ ...base, state: "stopped" })).toBe("5,0 МБ · остановлена");
    expect(shareLine({ ...base, state: "expired", fetching: 1 })).toBe("5,0 МБ · срок закончился · качают: 1");
    expect(shareLine({ ...base, state: "broken" })).toBe("5,0 МБ · файл изменился или удалён");
    expect(shareLine({ ...base, state: "odd" })).toBe("5,0 МБ · odd");
  });
});
