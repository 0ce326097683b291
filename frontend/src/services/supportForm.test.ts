import { afterEach, describe, expect, it } from "vitest";
import { answerConfirm, confirmStore } from "../kit/confirm";
import { mockApp } from "../testing/mockApp";
import { createChannel } from "./ops";
import { reportHint } from "./reportForm";
import {
  channelForm, channelLine, roomOptions, setName, splitList, submitted, switchKind, toggleType, typeLabel, type SupportChannel,
  type SupportSettings,
} from "./supportForm";

const org: SupportSettings = {
  name: "", kind: "org", feed: "shared", nameRequired: true, askContact: false, files: true, fileMB: 10, fileTypes: ["image", "pdf", "text"],
  hint: "", phone: "", allowIPs: [], embed: [], perIP10m: 20, perDay: 300, filesPerVisitorDay: 20, retentionDays: 30,
};
const site: SupportSettings = { ...org, kind: "site", feed: "private", nameRequired: false, askContact: true, files: false, fileTypes: ["image"] };

afterEach(() => confirmStore.set(null));

describe("channel form", () => {
  it("keeps name, hint and phone when the kind changes, and takes the kind's defaults for the rest", () => {
    let f = setName(channelForm(org), "Медцентр");
    f = { ...f, settings: { ...f.settings, hint: "в течение часа", phone: "+998 1", feed: "private", perDay: 5 } };
    const g = switchKind(f, site);
    expect(g.settings).toEqual({ ...site, name: "Медцентр", hint: "в течение часа", phone: "+998 1" });
    expect(g.numbers.perDay).toBe("300");
  });

  it("names the new room after the channel until the room name is edited", () => {
    let f = channelForm(org);
    expect(f.newRoom).toBe("Поддержка — …");
    f = setName(f, "  Клиника ");
    expect(f.newRoom).toBe("Поддержка — Клиника");
    f = { ...f, newRoom: "Моя комната", newRoomEdited: true };
    f = setName(f, "Клиника 2");
    expect(f.newRoom).toBe("Моя комната");
    expect(switchKind(f, site).newRoom).toBe("Моя комната");
  });

  it("shows rooms that can't be used with their reason and offers no choice of them", () => {
    const opts = roomOptions([
      { id: 1, name: "Семья", others: ["anna", "oleg"], usable: true },
      { id: 2, name: "Пусто", usable: true },
      { id: 3, name: "Поддержка", usable: false, why: "уже канал «Клиника»" },
    ]);
    expect(opts).toEqual([
      { value: 1, label: "#Семья · ещё 2 чел.", disabled: false },
      { value: 2, label: "#Пусто", disabled: false },
      { value: 3, label: "#Поддержка — уже канал «Клиника»", disabled: true },
    ]);
  });

  it("passes lists split at white space, commas and semicolons, and numbers as numbers", () => {
    const f = {
      ...setName(channelForm(org), "Клиника"),
      ips: "10.1.2.3/8, 203.0.113.5;\n203.0.113.5",
      sites: "example.org  https://a.example",
      fileMB: "12",
      numbers: { perIP10m: "x", perDay: "40", filesPerVisitorDay: "", retentionDays: "7" },
    };
    const out = submitted(f);
    expect(out.room).toBe(0);
    expect(out.newRoom).toBe("Поддержка — Клиника");
    expect(out.settings.allowIPs).toEqual(["10.1.2.3/8", "203.0.113.5", "203.0.113.5"]);
    expect(out.settings.embed).toEqual(["example.org", "https://a.example"]);
    expect([out.settings.fileMB, out.settings.perIP10m, out.settings.perDay, out.settings.filesPerVisitorDay, out.settings.retentionDays]).toEqual([12, 0, 40, 0, 7]);
    expect(submitted({ ...f, room: 5 })).toMatchObject({ room: 5, newRoom: "" });
    expect(splitList(" ; ,\n")).toEqual([]);
  });

  it("puts a checked file type last and labels archives as the service takes them", () => {
    expect(toggleType(["pdf", "image"], "pdf", true)).toEqual(["image", "pdf"]);
    expect(toggleType(["pdf", "image"], "pdf", false)).toEqual(["image"]);
    expect(typeLabel("archive")).toBe("архивы (.zip)");
    expect(typeLabel("video")).toBe("video");
  });
});

describe("creating a channel", () => {
  const made: SupportChannel = {
    id: "ch_1", settings: { ...org, name: "Клиника" }, room: 4, roomName: "Клиника", bound: true, paused: false, created: 1, link: "https://x/s/a",
    stats: { today: 0, week: 0, visitors: 0, last: 0 },
  };

  it("asks no question for a room holding only the owner", async () => {
    const app = mockApp({ SupportWarning: () => "", CreateSupportChannel: () => made });
    const ch = await createChannel({ ...setName(channelForm(org), "Клиника"), room: 4 });
    expect(ch).toEqual(made);
    expect(confirmStore.get()).toBeNull();
    expect(app.of("SupportWarning")[0]).toEqual([4, "shared"]);
    expect(app.of("CreateSupportChannel")[0].slice(1)).toEqual([4, ""]);
  });

  it("confirms a warning first, and stops when it is cancelled", async () => {
    const app = mockApp({ SupportWarning: () => "В комнате «Семья» есть и другие люди", CreateSupportChannel: () => made });
    const pending = createChannel({ ...channelForm(org), room: 1 });
    await new Promise((r) => setTimeout(r, 0));
    expect(confirmStore.get()).toMatchObject({ title: "Сделать эту комнату каналом?", confirmLabel: "Сделать каналом" });
    answerConfirm(false);
    expect(await pending).toBeNull();
    expect(app.count("CreateSupportChannel")).toBe(0);
  });

  it("asks nothing for a new room", async () => {
    const app = mockApp({ SupportWarning: () => "x", CreateSupportChannel: () => made });
    await createChannel(setName(channelForm(org), "Клиника"));
    expect(app.count("SupportWarning")).toBe(0);
    expect(app.of("CreateSupportChannel")[0].slice(1)).toEqual([0, "Поддержка — Клиника"]);
  });
});

describe("card and summary texts", () => {
  it("sums up a channel's room, feed, history, addresses and files", () => {
    const ch = { settings: { ...site, allowIPs: ["203.0.113.5", "10.0.0.0/8"], retentionDays: 14 }, roomName: "Сайт" } as SupportChannel;
    expect(channelLine(ch)).toBe("#Сайт · личная лента · история 14 дн. · только с адресов 203.0.113.5, 10.0.0.0/8 · без файлов");
    expect(channelLine({ ...ch, settings: org })).toBe("#Сайт · общая лента · история 30 дн. · файлы до 10 МБ");
  });
  it("names the next summary only when on, and the last with its room", () => {
    const s = { on: false, day: 1, hour: 9, gap: 4, file: true, room: 0, roomName: "", folder: "/d", next: 0, sent: 0 };
    expect(reportHint(s)).toBe("Сводка за 7 дней до выбранного времени. Если окно в это время выключено, она придёт при следующем запуске.");
    const on = reportHint({ ...s, on: true, next: Date.UTC(2026, 11, 28, 6), sent: Date.UTC(2026, 11, 21, 6), roomName: "Сводки обращений" });
    expect(on).toMatch(/ Следующая: .*2026.*\. Последняя: .*, в «Сводки обращений»\.$/);
  });
});
