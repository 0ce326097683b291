// What the users tab does with a user: role, blocking, quota, revoking one device and resetting
// all of them, each with its confirmation.
import { call } from "../bridge/host";
import { confirm, confirmDanger } from "../kit/confirm";
import { notify } from "../kit/notices";
import type { Change } from "./change";
import { roleLabel } from "./labels";
import { parseQuota, quotaError } from "./quota";
import type { AdminDevice, AdminUser, Invite } from "./types";

export async function changeRole(user: AdminUser, role: string, change: Change, reload: () => unknown): Promise<void> {
  if (role === user.role) return;
  const login = user.username;
  if (role === "owner") {
    const done = await confirmDanger({
      title: `Передать владение сервером ${login}?`,
      consequences: [
        `${login} станет владельцем: роли, тревожный PIN, «Тревога: всё» и настройки владельца перейдут к нему.`,
        "Вы станете администратором, и окно переподключится.",
        "Устройства, вступившие раньше, продолжат слушаться приказа «стереть всё» только от ваших ключей (docs/ADMIN.md).",
      ],
      word: login,
      confirmLabel: "Передать владение",
      run: () => call("App", "AdminSetRole", user.id, "owner"),
    });
    if (done) {
      notify({ text: `${login} теперь владелец`, kind: "success" });
      await reload();
    }
    return;
  }
  await change(() => call("App", "AdminSetRole", user.id, role), `${login} теперь ${roleLabel(role)}`);
}

export async function changeBlocked(user: AdminUser, change: Change): Promise<void> {
  const login = user.username;
  const block = !user.blocked;
  const yes = await confirm(
    block
      ? {
          title: `Заблокировать ${login}?`,
          message: "Человек и его агенты сразу отключатся и не смогут войти, пока вы не разблокируете. Ключи общих комнат сменятся.",
          confirmLabel: "Заблокировать",
          danger: true,
        }
      : { title: `Разблокировать ${login}?`, message: "Человек и его агенты снова смогут входить.", confirmLabel: "Разблокировать" },
  );
  if (!yes) return;
  await change(() => call("App", "AdminSetBlocked", user.id, block), `${login} ${block ? "заблокирован" : "разблокирован"}`);
}

export async function saveQuota(user: AdminUser, text: string, change: Change): Promise<void> {
  const mb = parseQuota(text);
  if (mb === undefined) {
    notify({ text: quotaError, kind: "error" });
    return;
  }
  const login = user.username;
  await change(() => call("App", "AdminSetQuota", user.id, mb), mb === 0 ? `Квота ${login} по умолчанию` : `Квота ${login}: ${mb} МБ`);
}

export async function revokeDevice(user: AdminUser, device: AdminDevice, reload: () => unknown): Promise<void> {
  const done = await confirmDanger({
    title: `Отозвать устройство «${device.name}» у ${user.username}?`,
    consequences: [
      "Устройство больше не сможет войти, открытое соединение разорвётся.",
      "Ключи комнат сменятся, новые сообщения оно не прочитает.",
      "Данные, уже сохранённые на нём, сервер стереть не может.",
    ],
    word: device.name,
    confirmLabel: "Отозвать устройство",
    run: () => call("App", "RevokeDevice", device.id),
  });
  if (done) await reload();
}

/** Resets every device of the user; gives the link for the new device, or nothing when cancelled. */
export async function resetDevices(user: AdminUser, family: boolean, reload: () => unknown): Promise<Invite | undefined> {
  const login = user.username;
  let invite: Invite | undefined;
  let tried = false;
  await confirmDanger({
    title: `Сбросить устройства ${login}?`,
    consequences: [
      `Все устройства ${login} будут отозваны.`,
      family
        ? "Вы получите семейную ссылку для нового телефона: логин уже в ней, а устройство подтвердится у вас само. Отправьте её личным сообщением."
        : "Вы получите ссылку, по которой новое устройство войдёт в этот же аккаунт. Передайте её человеку лично.",
      "Остальные участники увидят, что у него сменились все устройства: коды безопасности не совпадут, пока их не сверят заново.",
      "Сброс записывается в журнал аудита.",
    ],
    word: login,
    confirmLabel: "Сбросить устройства",
    run: async () => {
      tried = true;
      invite = family
        ? await call<Invite>("App", "FamilyResetDevices", user.id, login, 24)
        : await call<Invite>("App", "AdminResetUser", user.id, 24);
    },
  });
  if (tried) await reload();
  return invite;
}
