// The box that shows a created invite: its web join page (or its program link when it has no
// page), how long it is valid, and a copy button.
import { useState } from "react";
import { copyText } from "../bridge/host";
import { dateTime } from "./dateTime";

export interface InviteLink {
  uri: string;
  page?: string;
  expires: number;
}

export function InviteLinkBox({ invite }: { invite: InviteLink }) {
  const [copied, setCopied] = useState(false);
  const link = invite.page || invite.uri;
  const copy = async () => {
    let ok = false;
    try {
      ok = await copyText(link);
    } catch {
      ok = false;
    }
    setCopied(ok);
  };
  return (
    <div className="invite-box">
      <label className="field">
        <span>Ссылка-приглашение</span>
        <textarea readOnly rows={3} value={link} className="selectable" />
      </label>
      <p className="muted">
        Действует до {dateTime(invite.expires)}, один вход. Передавайте лично или по защищённому каналу.
        {invite.page ? " Ссылка открывает страницу установки Velmora с кнопкой входа." : ""}
      </p>
      <button type="button" className="btn secondary" onClick={copy}>
        {copied ? "Скопировано" : "Копировать ссылку"}
      </button>
    </div>
  );
}
