// The room menu of the room list: pin and order, sound, archive and information, clearing and
// leaving, and for server administrators closing the room; failures are shown as warnings.
import { confirm } from "../kit/confirm";
import type { ContextItem } from "../kit/Menu";
import { notify } from "../kit/notices";
import type { FrameOps } from "../frame/screens";
import type { RoomView } from "../frame/rooms";
import { can, clearHistory, leave, setArchived, setMuted, setPinned, setPinOrder, setRoomClosed } from "./ops";
import { why } from "./text";

export interface RoomMenuContext {
  login: string;
  admin: boolean;
  /** The pinned rooms (not archived) in their list order. */
  pinned: number[];
  ops: FrameOps;
}

const attempt = (fn: () => Promise<unknown>) => void fn().catch((e) => notify({ text: why(e), kind: "warning" }));

/** The pinned order with one room moved a step up (−1) or down (1). */
export function movePin(order: number[], id: number, step: -1 | 1): number[] {
  const i = order.indexOf(id);
  const j = i + step;
  if (i < 0 || j < 0 || j >= order.length) return order;
  const out = order.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

export function roomMenuItems(r: RoomView, c: RoomMenuContext): ContextItem[] {
  const id = r.id;
  const readOnly = !!r.readOnly;
  const items: ContextItem[] = [];
  const group = (list: ContextItem[]) => {
    if (list.length === 0) return;
    if (items.length) items.push({ type: "separator" });
    items.push(...list);
  };
  const pins: ContextItem[] = [];
  if (can("SetPinned")) pins.push({ label: r.pinned ? "Открепить" : "Закрепить", run: () => attempt(() => setPinned(id, !r.pinned)) });
  if (r.pinned && !r.archived && can("SetPinOrder")) {
    const i = c.pinned.indexOf(id);
    pins.push({ label: "Переместить выше", disabled: i <= 0, run: () => attempt(() => setPinOrder(movePin(c.pinned, id, -1))) });
    pins.push({ label: "Переместить ниже", disabled: i < 0 || i >= c.pinned.length - 1, run: () => attempt(() => setPinOrder(movePin(c.pinned, id, 1))) });
  }
  group(pins);
  const sound: ContextItem[] = [];
  if (can("SetMuted")) sound.push({ label: r.muted ? "Включить уведомления" : "Без звука", run: () => attempt(() => setMuted(id, !r.muted)) });
  sound.push({
    label: "Уведомления и звук…",
    run: () => {
      c.ops.openRoom(id);
      c.ops.openPanel("info", "info", "notify");
    },
  });
  group(sound);
  const keep: ContextItem[] = [];
  if (can("SetArchived")) keep.push({ label: r.archived ? "Вернуть из моего архива" : "Убрать в мой архив", run: () => attempt(() => setArchived(id, !r.archived)) });
  keep.push({
    label: "Информация о комнате",
    run: () => {
      c.ops.openRoom(id);
      c.ops.openPanel("info", "info");
    },
  });
  group(keep);
  const away: ContextItem[] = [];
  if (can("ClearHistory"))
    away.push({
      label: "Очистить историю на этом устройстве…",
      danger: true,
      run: async () => {
        const yes = await confirm({
          title: `Очистить историю #${r.name}?`,
          message: "Сообщения комнаты будут удалены с этого компьютера вместе с поисковым индексом. У остальных участников они останутся.",
          confirmLabel: "Очистить",
          danger: true,
        });
        if (yes) attempt(() => clearHistory(id));
      },
    });
  if (can("RemoveMember"))
    away.push({
      label: "Выйти из комнаты…",
      danger: true,
      run: async () => {
        const yes = await confirm({
          title: `Выйти из #${r.name}?`,
          message: "Комната пропадёт из списка. Вернуться можно только по приглашению участника.",
          confirmLabel: "Выйти",
          danger: true,
        });
        if (yes) attempt(() => leave(id, c.login));
      },
    });
  group(away);
  if (c.admin && can("SetRoomClosed"))
    group([
      {
        label: readOnly ? "Открыть комнату для переписки…" : "Закрыть комнату для переписки…",
        danger: !readOnly,
        run: async () => {
          const yes = readOnly
            ? await confirm({ title: "Открыть комнату для переписки?", message: "Участники снова смогут писать в комнату.", confirmLabel: "Открыть" })
            : await confirm({ title: "Закрыть комнату для переписки?", message: "Писать сюда не сможет никто, история останется доступной для чтения.", confirmLabel: "Закрыть для всех", danger: true });
          if (yes) attempt(() => setRoomClosed(id, !readOnly));
        },
      },
    ]);
  return items;
}
