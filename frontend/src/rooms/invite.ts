// What the invite and device dialogs show of an `Invite`: the link to pass on, the days it is
// announced as valid for, and its QR image.
import QRCode from "qrcode";

export interface Invite {
  uri: string;
  page?: string;
  expires: number;
  login?: string;
  rooms?: number[];
  family?: boolean;
}

/** The join page when there is one, else the program's own link. */
export function inviteLink(inv: Invite): string {
  return inv.page || inv.uri;
}

/** Rounded days until expiry, never announced as fewer than 7. */
export function validDays(expires: number, now: number = Date.now()): number {
  return Math.max(7, Math.round((expires - now) / 86400000));
}

/** A QR image (PNG data address) of the text: error correction M, a margin of 2 modules. */
export function qrImage(text: string, width: number): Promise<string> {
  return QRCode.toDataURL(text, { errorCorrectionLevel: "M", margin: 2, width });
}

const monthsGenitive = [
  "января", "февраля", "марта", "апреля", "мая", "июня",
  "июля", "августа", "сентября", "октября", "ноября", "декабря",
];

/** A Russian date and time: "12 марта 2025, 14:05". */
export function dateTimeText(t: number): string {
  const d = new Date(t);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getDate()} ${monthsGenitive[d.getMonth()]} ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}
