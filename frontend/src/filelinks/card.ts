// What a file-link card shows: its state line, tone, progress and actions, decided from the card,
// its line and the store's latest event for its offer.
import { isFinal, linkDate, linkSize, peerLines, progressOf, reasonText, runningLine, type LinkEvent } from "./texts";

/** A card as a line's view carries it. */
export interface LinkView {
  offer: string;
  name: string;
  size: number;
  kind: string;
  mime?: string;
  expires: number;
  mine?: boolean;
  program?: boolean;
  valid: boolean;
  width?: number;
  height?: number;
  duration?: number;
}

export type LinkAction = "download" | "retry" | "pause" | "resume" | "cancel" | "stop" | "open" | "folder";

export interface CardInput {
  link: LinkView;
  own: boolean;
  phone: boolean;
  from: string;
  /** The line is still being sent. */
  sending: boolean;
  event?: LinkEvent;
  loaded: boolean;
  now: number;
}

export interface CardState {
  text: string;
  tone: "plain" | "muted" | "error";
  /** 0..1 when a bar shows. */
  progress?: number;
  actions: LinkAction[];
  peers: string[];
}

export function cardState(c: CardInput): CardState {
  const { link, event: ev } = c;
  const expired = link.expires > 0 && link.expires < c.now;
  const none = (text: string, tone: CardState["tone"] = "plain", actions: LinkAction[] = []): CardState => ({
    text,
    tone,
    actions,
    peers: [],
  });
  if (!link.valid) return none("Повреждённая ссылка на файл", "error");
  if (link.mine) {
    if (c.sending) return none("Отправляется в комнату…");
    const peers = ev ? peerLines(ev) : [];
    if (ev?.state === "stopped") return { ...none("Раздача остановлена", "muted"), peers };
    if (ev?.state === "expired") return { ...none("Срок раздачи закончился", "muted"), peers };
    if (ev?.state === "broken") return { ...none("Файл изменился или удалён — раздача остановлена", "muted"), peers };
    if (!ev && !c.loaded) return none("Раздаётся с этого компьютера");
    if (!ev || expired) return none(expired ? "Срок раздачи закончился" : "Раздача остановлена", "muted");
    return { ...none(`Раздаётся с этого компьютера · до ${linkDate(link.expires)}`, "plain", ["stop"]), peers };
  }
  const who = c.own
    ? "Раздаётся с вашего " + (c.phone ? "телефона" : "компьютера")
    : "Раздаёт " + c.from + " " + (c.phone ? "с телефона" : "с компьютера");
  const done = ev?.done ?? 0;
  const total = ev?.total ?? link.size;
  const bar = progressOf(done, total);
  switch (ev?.state) {
    case "queued":
      return none("В очереди", "plain", ["cancel"]);
    case "connecting":
      return { ...none(`Соединяюсь… · ${linkSize(done)} из ${linkSize(total)}`, "plain", ["pause", "cancel"]), progress: bar };
    case "running":
      return { ...none(runningLine({ ...ev, total }), "plain", ["pause", "cancel"]), progress: bar };
    case "waiting": {
      const st = none(reasonText(ev.error || "offline"), "plain", ["cancel"]);
      return done > 0 ? { ...st, progress: bar } : st;
    }
    case "paused":
      return { ...none(`На паузе · ${linkSize(done)} из ${linkSize(total)}`, "plain", ["resume", "cancel"]), progress: bar };
    case "done":
      return none(`Скачано · ${linkSize(total)}`, "plain", ["open", "folder"]);
    case "failed":
      return none(reasonText(ev.error) || "Не скачалось", "error", !isFinal(ev.error) && !expired ? ["retry"] : []);
  }
  if (expired) return none("Срок раздачи закончился", "muted");
  return none(`${who} · до ${linkDate(link.expires)}`, "plain", ["download"]);
}

export interface ActionInfo {
  label: string;
  primary: boolean;
  errorPrefix: string;
}

export function actionInfo(a: LinkAction, program: boolean): ActionInfo {
  switch (a) {
    case "download":
      return { label: "Скачать", primary: true, errorPrefix: "Не скачивается" };
    case "retry":
      return { label: "Скачать заново", primary: true, errorPrefix: "Не скачивается" };
    case "pause":
      return { label: "Пауза", primary: false, errorPrefix: "Не встало на паузу" };
    case "resume":
      return { label: "Продолжить", primary: true, errorPrefix: "Не продолжилось" };
    case "cancel":
      return { label: "Отмена", primary: false, errorPrefix: "Не остановилось" };
    case "stop":
      return { label: "Остановить раздачу", primary: false, errorPrefix: "Не остановилось" };
    case "open":
      return program
        ? { label: "Открыть папку", primary: true, errorPrefix: "Папка не открылась" }
        : { label: "Открыть", primary: true, errorPrefix: "Не открылся" };
    case "folder":
      return { label: "Показать в папке", primary: false, errorPrefix: "Папка не открылась" };
  }
}
