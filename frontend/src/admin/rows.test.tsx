import { renderToStaticMarkup } from "react-dom/server";
import { beforeEach, describe, expect, it } from "vitest";
import { mockApp } from "../testing/mockApp";
import { InviteLinkBox } from "../kit/InviteLinkBox";
import { InviteTable } from "./InvitesTab";
import { AdminSection } from "./AdminSection";
import { PanicTab } from "./PanicTab";
import { statsLines, versionText } from "./ServerTab";
import { retentionOptions } from "./roomOps";
import { UserDetail, type UserDetailProps } from "./UserDetail";
import type { AdminInvite, AdminRoom, AdminUser } from "./types";

const noop = () => {};
const user = (over: Partial<AdminUser> = {}): AdminUser => ({
  id: 5, username: "maria", role: "member", created: 1, blocked: false, quotaMb: 100, customQuota: false,
  devices: [
    { id: 7, name: "Ноутбук", created: 1, lastSeen: 1, revoked: false, online: true, confirmed: "code" },
    { id: 8, name: "Старый", created: 1, lastSeen: 1, revoked: true, online: false },
    { id: 9, name: "Планшет", created: 1, lastSeen: 1, revoked: false, online: false, outdated: true, client: "velmora-desktop/v0.3 linux/amd64" },
  ],
  ...over,
});
const detail = (u: AdminUser, role = "owner", me = "alex", deviceId = 1) => {
  const props: UserDetailProps = {
    user: u, status: { role, username: me, deviceId }, busy: false, quota: "",
    onQuotaText: noop, onRole: noop, onQuota: noop, onRevoke: noop, onBlock: noop, onReset: noop,
  };
  return renderToStaticMarkup(<UserDetail {...props} />);
};
const count = (html: string, s: string) => html.split(s).length - 1;

beforeEach(() => {
  mockApp(Object.fromEntries(
    ["AdminSetRole", "AdminSetBlocked", "AdminSetQuota", "AdminResetUser", "RevokeDevice"].map((m) => [m, () => null]),
  ));
});

describe("user detail", () => {
  it("shows the role chooser to the owner, disabled for an admin, and none for agents or oneself", () => {
    expect(detail(user())).toMatch(/<select>/);
    const asAdmin = detail(user(), "admin");
    expect(asAdmin).toMatch(/<select disabled="">/);
    expect(asAdmin).toContain("Роли меняет только владелец.");
    expect(detail(user({ role: "agent", owner: "alex" }))).not.toContain("<select");
    expect(detail(user(), "owner", "maria")).not.toContain("<select");
  });

  it("offers revoking only for devices that are neither revoked nor this one", () => {
    const html = detail(user(), "owner", "alex", 9);
    expect(count(html, "Отозвать…")).toBe(1);
    expect(html).toContain("№ 7 Ноутбук · в сети · сверено по коду");
    expect(html).toContain("№ 8 Старый · отозвано");
    expect(html).toContain("старая версия");
    expect(html).toContain('title="Не понимает правки и удаления: в общих комнатах с этим устройством они выключены"');
    expect(html).toContain("velmora-desktop/v0.3 linux/amd64");
  });

  it("has no actions on oneself and no reset for agents", () => {
    expect(detail(user(), "owner", "maria")).not.toContain("Заблокировать…");
    const agent = detail(user({ role: "agent", blocked: true }));
    expect(agent).toContain("Разблокировать…");
    expect(agent).not.toContain("Сбросить устройства…");
    expect(detail(user({ devices: [] }))).toContain("Нет устройств");
    expect(detail(user())).toContain("Квота 100 МБ (по умолчанию).");
  });
});

describe("invite table", () => {
  const inv = (over: Partial<AdminInvite>): AdminInvite => ({
    id: 3, role: "member", createdBy: "alex", created: 1, expires: 2, revoked: false, state: "waiting", ...over,
  });

  it("names the console for an empty creator and revokes only waiting invites", () => {
    mockApp({ AdminRevokeInvite: () => null });
    const html = renderToStaticMarkup(
      <InviteTable
        list={[
          inv({ createdBy: "" }),
          inv({ id: 4, state: "used", usedBy: "boris", forUser: "boris" }),
          inv({ id: 5, family: true, login: "mama", rooms: [{ id: 1, name: "Семья" }, { id: 2, name: "Дача" }], state: "expired" }),
        ]}
        onRevoke={noop}
      />,
    );
    expect(html).toContain("консоль сервера");
    expect(html).toContain("использовано: boris (новое устройство для boris)");
    expect(html).toContain("семейное: mama, комнаты «Семья», «Дача»");
    expect(count(html, "Отозвать…")).toBe(1);
    expect(html).toContain('<span class="sr-only">Действия</span>');
  });
});

describe("room retention choices", () => {
  const room = (retentionSecs: number): AdminRoom => ({
    id: 1, name: "Общая", createdBy: "", created: 0, members: 2, messages: 3, closed: false, noAgents: false, retentionSecs,
  });
  it("adds the room's own value when it is off the list", () => {
    expect(retentionOptions(room(7200)).map((o) => o.label)).toEqual(["Выключены", "1 час", "2 ч", "8 часов", "1 день", "7 дней", "30 дней"]);
    expect(retentionOptions(room(86400))).toHaveLength(6);
  });
});

describe("invite link box", () => {
  it("shows the page link with its hint, or the program link alone", () => {
    const page = renderToStaticMarkup(<InviteLinkBox invite={{ uri: "velmora://s?invite=x", page: "https://s/join#invite=x", expires: 0 }} />);
    expect(page).toContain("https://s/join#invite=x</textarea>");
    expect(page).toContain("Ссылка открывает страницу установки Velmora с кнопкой входа.");
    const plain = renderToStaticMarkup(<InviteLinkBox invite={{ uri: "velmora://s?invite=x", expires: 0 }} />);
    expect(plain).toContain("velmora://s?invite=x</textarea>");
    expect(plain).not.toContain("страницу установки");
    expect(plain).toContain("Копировать ссылку");
  });
});

describe("panic tab", () => {
  it("gives the owner the PIN form and both alarms, an admin only the server alarm", () => {
    mockApp({ Panic: () => null, SetPanicPIN: () => null });
    const asOwner = renderToStaticMarkup(<PanicTab status={{ role: "owner" }} />);
    expect(asOwner).toContain("<legend>Тревожный PIN</legend>");
    expect(asOwner).toContain("Тревога: всё…");
    const asAdmin = renderToStaticMarkup(<PanicTab status={{ role: "admin" }} />);
    expect(asAdmin).not.toContain("Тревожный PIN</legend>");
    expect(asAdmin).not.toContain("Тревога: всё…");
    expect(asAdmin).toContain("Тревога: сервер…");
    expect(asAdmin).toContain("<code>admin_can_panic</code>");
  });
});

describe("server state", () => {
  it.each([
    [{ serverVersion: "v1.8.0", online: true }, "v1.8.0"],
    [{ serverOutdated: true, online: true }, "версия не сообщается: сервер не обновлён"],
    [{ online: true }, "—"],
    [{ online: false }, "нет связи"],
  ])("version line for %j", (status, text) => expect(versionText(status)).toBe(text));

  it("writes the counters' lines", () => {
    const lines = Object.fromEntries(statsLines({
      users: 3, devices: 5, online: 1, messages: 10, directs: 2, files: 4, fileBytes: 500, dbBytes: 1048576, dataBytes: 0,
      maxDataBytes: 0, heapBytes: 2048, sysBytes: 1073741824, load: 1.5, cpus: 2, diskFree: 0, diskTotal: 0, uptimeSecs: 3660, tasks: 12,
    }, { online: true }));
    expect(lines["Данные"]).toBe("0 КБ из 0 КБ (—), файл базы 1.0 МБ");
    expect(lines["Нагрузка"]).toBe("1.50 на 2 CPU");
    expect(lines["Память процесса"]).toBe("1.00 ГБ (куча 2 КБ)");
    expect(lines["Файлы"]).toBe("4 шт., 0 КБ");
    expect(lines["Работает"]).toBe("1 ч 1 мин., 12");
  });
});

describe("section", () => {
  const tabIds = (html: string) => [...html.matchAll(/id="atab-([a-z]+)"/g)].map((m) => m[1]);

  it("leaves out tabs whose methods are absent and mounts the extra tabs that are offered", () => {
    mockApp({ Panic: () => null, AdminAudit: () => [], ServerTranscription: () => null, ServerBot: () => null });
    const Extra = () => <p>extra</p>;
    const owner = renderToStaticMarkup(<AdminSection status={{ role: "owner" }} extra={{ transcribe: Extra, bot: Extra, support: Extra }} />);
    expect(tabIds(owner)).toEqual(["transcribe", "bot", "audit", "panic"]);
    expect(owner).toContain('aria-selected="true" aria-controls="admin-panel" tabindex="0"');
    const admin = renderToStaticMarkup(<AdminSection status={{ role: "admin" }} extra={{ transcribe: Extra, bot: Extra }} />);
    expect(tabIds(admin)).toEqual(["transcribe", "audit", "panic"]);
  });
});
