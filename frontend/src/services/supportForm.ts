// The support section's records and the channel form: kinds and their defaults, the file types
// and numbers with their labels, the new room's name that follows the channel's, the room list's
// entries, and the settings a submit passes on; also the card's summary lines.

export interface SupportSettings {
  name: string;
  kind: string;
  feed: string;
  nameRequired: boolean;
  askContact: boolean;
  files: boolean;
  fileMB: number;
  fileTypes: string[];
  hint: string;
  phone: string;
  allowIPs: string[];
  embed: string[];
  perIP10m: number;
  perDay: number;
  filesPerVisitorDay: number;
  retentionDays: number;
}

export interface SupportStats {
  today: number;
  week: number;
  visitors: number;
  last: number;
}

export interface SupportChannel {
  id: string;
  settings: SupportSettings;
  room: number;
  roomName: string;
  bound: boolean;
  paused: boolean;
  created: number;
  link: string;
  script?: string;
  stats: SupportStats;
}

export interface ServerSupport {
  available: boolean;
  login?: string;
  canAdmin: boolean;
  channels?: SupportChannel[];
  defaults?: Record<string, SupportSettings>;
  fileTypes?: string[];
  error?: string;
}

export interface SupportRoomChoice {
  id: number;
  name: string;
  others?: string[];
  agents?: string[];
  usable: boolean;
  why?: string;
}

// The service accepts only ".zip" archives, so the label promises no other kind.
export const FILE_TYPE_LABELS: Record<string, string> = {
  image: "картинки и скриншоты",
  pdf: "PDF",
  text: "текст (.txt, .log, .csv)",
  office: "документы Office",
  archive: "архивы (.zip)",
};

export const typeLabel = (t: string) => FILE_TYPE_LABELS[t] ?? t;

export type NumberKey = "perIP10m" | "perDay" | "filesPerVisitorDay" | "retentionDays";

export const NUMBERS: { key: NumberKey; label: string }[] = [
  { key: "perIP10m", label: "Сообщений с одного адреса за 10 минут" },
  { key: "perDay", label: "Сообщений в сутки на канал" },
  { key: "filesPerVisitorDay", label: "Файлов в сутки от одного человека" },
  { key: "retentionDays", label: "Сколько дней страница показывает историю" },
];

export interface ChannelForm {
  settings: SupportSettings;
  ips: string;
  sites: string;
  fileMB: string;
  numbers: Record<NumberKey, string>;
  room: "new" | number;
  newRoom: string;
  newRoomEdited: boolean;
}

const copy = (s: SupportSettings): SupportSettings => ({
  ...s,
  fileTypes: [...(s.fileTypes ?? [])],
  allowIPs: [...(s.allowIPs ?? [])],
  embed: [...(s.embed ?? [])],
});

export const followName = (name: string) => "Поддержка — " + (name.trim() || "…");

/** The form over settings (a channel's, or a kind's defaults for a new one). */
export function channelForm(s: SupportSettings): ChannelForm {
  const settings = copy(s);
  return {
    settings,
    ips: settings.allowIPs.join("\n"),
    sites: settings.embed.join("\n"),
    fileMB: String(settings.fileMB ?? ""),
    numbers: Object.fromEntries(NUMBERS.map((n) => [n.key, String(settings[n.key] ?? "")])) as Record<NumberKey, string>,
    room: "new",
    newRoom: followName(settings.name),
    newRoomEdited: false,
  };
}

/** Another kind: its defaults, keeping the typed name, hint and phone and the room choice. */
export function switchKind(f: ChannelForm, defaults: SupportSettings): ChannelForm {
  const next = channelForm({ ...defaults, name: f.settings.name, hint: f.settings.hint, phone: f.settings.phone });
  return { ...next, room: f.room, newRoom: f.newRoom, newRoomEdited: f.newRoomEdited };
}

/** A typed channel name; the new room's name follows it until the user edits that. */
export function setName(f: ChannelForm, name: string): ChannelForm {
  return { ...f, settings: { ...f.settings, name }, newRoom: f.newRoomEdited ? f.newRoom : followName(name) };
}

/** Checking a type puts it at the end of the list, unchecking takes it out. */
export function toggleType(list: string[], type: string, on: boolean): string[] {
  const rest = list.filter((t) => t !== type);
  return on ? [...rest, type] : rest;
}

/** The pieces of a list text: split at white space, commas and semicolons, empty ones dropped. */
export const splitList = (text: string) => text.split(/[\s,;]+/).filter(Boolean);

const num = (t: string) => {
  const n = Number(t.trim());
  return t.trim() !== "" && Number.isFinite(n) ? n : 0;
};

/** What a submit passes: the settings, the room (0 for a new one) and the new room's name. */
export function submitted(f: ChannelForm): { settings: SupportSettings; room: number; newRoom: string } {
  const settings: SupportSettings = { ...copy(f.settings), allowIPs: splitList(f.ips), embed: splitList(f.sites), fileMB: num(f.fileMB) };
  for (const n of NUMBERS) settings[n.key] = num(f.numbers[n.key]);
  return f.room === "new" ? { settings, room: 0, newRoom: f.newRoom.trim() } : { settings, room: f.room, newRoom: "" };
}

/** A room list entry: "#name", the other people of a usable room, or why it can't be used. */
export function roomLabel(r: SupportRoomChoice): string {
  if (!r.usable) return "#" + r.name + " — " + (r.why ?? "");
  return "#" + r.name + ((r.others?.length ?? 0) > 0 ? " · ещё " + r.others!.length + " чел." : "");
}

/** The room list's choices after "Создать новую": rooms that can't be used are shown but disabled. */
export function roomOptions(rooms: SupportRoomChoice[]): { value: number; label: string; disabled: boolean }[] {
  return rooms.map((r) => ({ value: r.id, label: roomLabel(r), disabled: !r.usable }));
}

/** The card's line of room, feed, history, addresses and files. */
export function channelLine(ch: SupportChannel): string {
  const s = ch.settings;
  let out = "#" + ch.roomName + " · " + (s.feed === "private" ? "личная лента" : "общая лента") + " · история " + s.retentionDays + " дн.";
  if (s.allowIPs.length > 0) out += " · только с адресов " + s.allowIPs.join(", ");
  out += s.files ? " · файлы до " + s.fileMB + " МБ" : " · без файлов";
  return out;
}

/** The card's statistics. */
export function statsLine(st: SupportStats, date: (t: number) => string): string {
  return (
    "Сегодня " + st.today + " · за 7 дней " + st.week + " · собеседников " + st.visitors + " · последнее " + (st.last > 0 ? date(st.last) : "ещё не было")
  );
}

/** The "new link" dialog's text for the channel's kind. */
export function newLinkText(ch: SupportChannel): string {
  const tail = ch.settings.kind === "site" ? ", а на сайте заменить код кнопки" : " (ярлык «Поддержка» у сотрудников)";
  return (
    "Старая ссылка «" + ch.settings.name + "» перестанет работать сразу, открытые страницы попросят новую. Новую ссылку нужно будет раздать заново" +
    tail + "."
  );
}
