// What the rooms tab does with a room: every change sends the room's current settings with the
// one changed value; closing, the agent ban and clearing ask first.
import { call } from "../bridge/host";
import { confirm, confirmDanger } from "../kit/confirm";
import { notify } from "../kit/notices";
import type { Change } from "./change";
import { retentionChoices, retentionLabel } from "./labels";
import type { AdminRoom } from "./types";

export interface RoomChange {
  closed?: boolean;
  noAgents?: boolean;
  retentionSecs?: number;
}

function update(room: AdminRoom, c: RoomChange): Promise<unknown> {
  return call(
    "App",
    "UpdateRoom",
    room.id,
    c.closed ?? room.closed,
    c.noAgents ?? room.noAgents,
    c.retentionSecs ?? room.retentionSecs,
  );
}

/** The choices of the room's select: the list, plus the room's own value when it is not one. */
export function retentionOptions(room: AdminRoom): { secs: number; label: string }[] {
  if (retentionChoices.some((c) => c.secs === room.retentionSecs)) return retentionChoices;
  const own = { secs: room.retentionSecs, label: retentionLabel(room.retentionSecs) };
  return [...retentionChoices, own].sort((a, b) => a.secs - b.secs);
}

export function setRetention(room: AdminRoom, secs: number, change: Change): Promise<void> {
  const text = secs === 0 ? `#${room.name}: исчезающие выключены` : `#${room.name}: сообщения исчезают через ${retentionLabel(secs)}`;
  return change(() => update(room, { retentionSecs: secs }), text);
}

export async function toggleClosed(room: AdminRoom, change: Change): Promise<void> {
  const close = !room.closed;
  const yes = await confirm(
    close
      ? {
          title: "Закрыть комнату для переписки?",
          message: `Комната #${room.name} станет только для чтения у всех участников. Это не личный архив: убрать комнату только у себя можно пунктом «Убрать в мой архив».`,
          confirmLabel: "Закрыть для всех",
          danger: true,
        }
      : { title: "Открыть комнату для переписки?", message: "Участники снова смогут писать в комнату.", confirmLabel: "Открыть" },
  );
  if (!yes) return;
  await change(() => update(room, { closed: close }), close ? `#${room.name} закрыта для переписки` : `#${room.name} снова открыта`);
}

export async function toggleAgents(room: AdminRoom, change: Change): Promise<void> {
  const ban = !room.noAgents;
  const yes = await confirm(
    ban
      ? {
          title: `Запретить агентов в #${room.name}?`,
          message: "Агенты будут удалены из комнаты, ключи комнаты сменятся.",
          confirmLabel: "Запретить агентов",
          danger: true,
        }
      : { title: `Разрешить агентов в #${room.name}?`, message: "Участники снова смогут добавлять агентов.", confirmLabel: "Разрешить" },
  );
  if (!yes) return;
  await change(() => update(room, { noAgents: ban }), ban ? `#${room.name}: агенты запрещены` : `#${room.name}: агенты разрешены`);
}

export async function clearRoom(room: AdminRoom, reload: () => unknown): Promise<void> {
  const done = await confirmDanger({
    title: `Очистить историю #${room.name} на сервере?`,
    consequences: [
      `С сервера будут удалены все сообщения комнаты (сейчас ${room.messages}) у всех участников.`,
      "Устройства, которые ещё не получили сообщения, их уже не получат.",
      "Копии на устройствах участников останутся.",
      "Действие записывается в журнал аудита.",
    ],
    word: room.name,
    confirmLabel: "Очистить на сервере",
    run: () => call("App", "ClearRoom", room.id),
  });
  if (!done) return;
  notify({ text: `История #${room.name} на сервере очищена`, kind: "success" });
  await reload();
}
