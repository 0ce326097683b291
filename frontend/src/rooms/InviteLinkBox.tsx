// The invite link box of the administration screens: the link, its expiry and a copy button.
import { useState } from "react";
import { copyText } from "../bridge/host";
import { dateTimeText, inviteLink, type Invite } from "./invite";

export function InviteLinkBox({ invite }: { invite: Invite }) {
  const [copied, setCopied] = useState(false);
  const link = inviteLink(invite);
  const copy = async () => {
    try {
      setCopied(!!(await copyText(link)));
    } catch {
      setCopied(false);
    }
  };
  return (
    <div className="invite-box">
      <label className="field">
        <span>Ссылка-приглашение</span>
        <input readOnly value={link} onFocus={(e) => e.currentTarget.select()} />
      </label>
      <p className="panel-hint">
        {`Действует до ${dateTimeText(invite.expires)}, один вход. Передавайте лично или по защищённому каналу.`}
        {invite.page ? " Ссылка открывает страницу установки Velmora с кнопкой входа." : ""}
      </p>
      <button type="button" className="btn sm secondary" onClick={() => void copy()}>{copied ? "Скопировано" : "Копировать ссылку"}</button>
    </div>
  );
}
