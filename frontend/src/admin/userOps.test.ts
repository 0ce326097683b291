import { beforeEach, describe, expect, it, vi } from "vitest";
import { answerConfirm, answerDanger, confirmStore, dangerStore } from "../kit/confirm";
import { notices } from "../kit/notices";
import { mockApp, type MockApp } from "../testing/mockApp";
import { changeRoutine } from "./change";
import { changeBlocked, changeRole, resetDevices, saveQuota } from "./userOps";
import type { AdminUser } from "./types";

const maria: AdminUser = {
  id: 5, username: "maria", role: "member", created: 1, blocked: false, quotaMb: 100, customQuota: false, devices: [],
};
const invite = { uri: "velmora://s?invite=x", page: "https://s/join#invite=x", expires: 2 };
const tick = () => new Promise((r) => setTimeout(r, 0));
const lastNotice = () => notices.list()[notices.list().length - 1];

/** Runs a dangerous confirmation's operation and says yes, as the dialog does. */
async function confirmDangerYes() {
  const req = dangerStore.get()!;
  await req.run("");
  answerDanger(true);
}

let app: MockApp;
let reload: ReturnType<typeof vi.fn<() => unknown>>;
beforeEach(() => {
  for (const n of notices.list()) notices.dismiss(n.id);
  app = mockApp({
    AdminSetRole: () => null,
    AdminSetBlocked: () => null,
    AdminSetQuota: () => null,
    AdminResetUser: () => invite,
    FamilyResetDevices: () => ({ ...invite, family: true }),
  });
  reload = vi.fn<() => unknown>();
});

describe("role changes", () => {
  it("sends nothing for the current role or a cancelled owner transfer", async () => {
    const change = changeRoutine(() => {}, reload);
    await changeRole(maria, "member", change, reload);
    const asked = changeRole(maria, "owner", change, reload);
    await tick();
    expect(dangerStore.get()?.title).toBe("Передать владение сервером maria?");
    expect(dangerStore.get()?.word).toBe("maria");
    answerDanger(false);
    await asked;
    expect(app.calls).toEqual([]);
    expect(reload).not.toHaveBeenCalled();
  });

  it("transfers ownership after the typed confirmation, then reloads", async () => {
    const asked = changeRole(maria, "owner", changeRoutine(() => {}, reload), reload);
    await tick();
    await confirmDangerYes();
    await asked;
    expect(app.of("AdminSetRole")).toEqual([[5, "owner"]]);
    expect(lastNotice().text).toBe("maria теперь владелец");
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("runs other roles through the change routine, with a retry on failure", async () => {
    let fail = true;
    app = mockApp({ AdminSetRole: () => (fail ? Promise.reject("нет прав") : null) });
    const busy: boolean[] = [];
    await changeRole(maria, "admin", changeRoutine((b) => busy.push(b), reload), reload);
    expect(busy).toEqual([true, false]);
    const failed = lastNotice();
    expect(failed).toMatchObject({ kind: "error", text: "нет прав" });
    expect(failed.action?.label).toBe("Повторить");
    fail = false;
    await notices.runAction(failed.id);
    expect(app.of("AdminSetRole")).toEqual([[5, "admin"], [5, "admin"]]);
    expect(lastNotice().text).toBe("maria теперь админ");
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe("blocking", () => {
  it("asks with the block texts and blocks on yes", async () => {
    const asked = changeBlocked(maria, changeRoutine(() => {}, reload));
    await tick();
    expect(confirmStore.get()).toMatchObject({ title: "Заблокировать maria?", confirmLabel: "Заблокировать", danger: true });
    answerConfirm(true);
    await asked;
    expect(app.of("AdminSetBlocked")).toEqual([[5, true]]);
    expect(lastNotice().text).toBe("maria заблокирован");
  });
});

describe("quota", () => {
  it.each([
    ["default", 0, "Квота maria по умолчанию"],
    ["", 0, "Квота maria по умолчанию"],
    [" 250 ", 250, "Квота maria: 250 МБ"],
  ])("%j sets %d", async (text, mb, notice) => {
    await saveQuota(maria, text, changeRoutine(() => {}, reload));
    expect(app.of("AdminSetQuota")).toEqual([[5, mb]]);
    expect(lastNotice().text).toBe(notice);
  });

  it.each(["-1", "1.5", "abc"])("%j is refused with no call", async (text) => {
    await saveQuota(maria, text, changeRoutine(() => {}, reload));
    expect(app.calls).toEqual([]);
    expect(lastNotice()).toMatchObject({ kind: "error", text: "Квота: целое число мегабайт или пусто для значения по умолчанию" });
  });
});

describe("device reset", () => {
  it.each([
    [true, "FamilyResetDevices", [5, "maria", 24], "Вы получите семейную ссылку для нового телефона: логин уже в ней, а устройство подтвердится у вас само. Отправьте её личным сообщением."],
    [false, "AdminResetUser", [5, 24], "Вы получите ссылку, по которой новое устройство войдёт в этот же аккаунт. Передайте её человеку лично."],
  ])("family %s calls %s and gives the link", async (family, method, args, line) => {
    const asked = resetDevices({ ...maria, family }, family, reload);
    await tick();
    expect(dangerStore.get()?.consequences[1]).toBe(line);
    await confirmDangerYes();
    const got = await asked;
    expect(app.calls).toEqual([[method, args]]);
    expect(got?.page).toBe(invite.page);
    expect(reload).toHaveBeenCalledTimes(1);
  });

  it("gives nothing and reloads nothing when cancelled", async () => {
    const asked = resetDevices(maria, false, reload);
    await tick();
    answerDanger(false);
    expect(await asked).toBeUndefined();
    expect(app.calls).toEqual([]);
    expect(reload).not.toHaveBeenCalled();
  });
});
