// The invite dialog: a one-time link for a new person, plain or (where the server offers it) a
// family invite with the login and rooms fixed here, shown as a QR code of the join page and as text.
import { useEffect, useState } from "react";
import { call, callIf, copyText } from "../bridge/host";
import { Dialog } from "../kit/Dialog";
import { countText, loginProblem } from "../kit/format";
import { why } from "./text";
import { dateTimeText, inviteLink, qrImage, validDays, type Invite } from "./invite";
import { canShare, shareLink } from "./share";

interface FamilyRoom {
  id: number;
  name: string;
  members?: number;
}

const ROLES: [string, string][] = [
  ["member", "Участник"],
  ["admin", "Администратор"],
  ["agent", "Claude Code"],
];

function Steps({ invite }: { invite: Invite }) {
  if (invite.family)
    return (
      <ol className="invite-steps">
        <li>Отправьте ссылку личным сообщением: в ней секрет, который подтвердит устройство.</li>
        <li>Ссылка откроет страницу, где можно скачать приложение для Android.</li>
        <li>Приложение само найдёт приглашение, логин уже задан.</li>
        <li>
          {invite.rooms && invite.rooms.length > 0 ? "Человек сразу попадёт в выбранные комнаты" : "Добавьте человека в комнаты после входа"}
          {", а устройство будет отмечено «подтверждено приглашением»."}
        </li>
        <li>Секрет хранится только на этом компьютере: не выходите здесь и не стирайте данные, пока человек не вошёл.</li>
      </ol>
    );
  if (invite.page)
    return (
      <ol className="invite-steps">
        <li>Ссылка или код откроют страницу, где можно скачать приложение для Android и Windows.</li>
        <li>После установки человек нажмёт кнопку, которая откроет приглашение в приложении, и придумает логин.</li>
        <li>После этого добавьте его логин в нужную комнату.</li>
      </ol>
    );
  return (
    <ol className="invite-steps">
      <li>Передайте человеку ссылку и приложение.</li>
      <li>При первом запуске он вставит ссылку.</li>
      <li>После этого добавьте его логин в нужную комнату.</li>
    </ol>
  );
}

export function InviteDialog({ onClose }: { onClose: () => void }) {
  const [kind, setKind] = useState<"plain" | "family">("plain");
  const [familyOK, setFamilyOK] = useState(false);
  const [role, setRole] = useState("member");
  const [invite, setInvite] = useState<Invite | null>(null);
  const [busy, setBusy] = useState(false);
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState("");
  const [roles, setRoles] = useState(false);
  const [qr, setQr] = useState("");
  const [login, setLogin] = useState("");
  const [familyRooms, setFamilyRooms] = useState<FamilyRoom[] | null>(null);
  const [chosen, setChosen] = useState<number[]>([]);
  const [days, setDays] = useState(30);
  const [mobile, setMobile] = useState(false);

  useEffect(() => {
    callIf<boolean>("App", "FamilyAvailable", false).then((v) => setFamilyOK(v === true), () => {});
  }, []);
  useEffect(() => {
    if (kind !== "family" || familyRooms) return;
    callIf<FamilyRoom[]>("App", "FamilyRooms", []).then((r) => setFamilyRooms(Array.isArray(r) ? r : []), (e) => {
      setFamilyRooms([]);
      setError(why(e));
    });
  }, [kind, familyRooms]);

  const problem = loginProblem(login.trim());
  const create = async () => {
    setBusy(true);
    setError("");
    try {
      const inv =
        kind === "family"
          ? await call<Invite>("App", "CreateFamilyInvite", login.trim(), chosen, days, mobile)
          : await call<Invite>("App", "CreateInvite", role);
      if (inv.page) setQr(await qrImage(inv.page, 240));
      setInvite(inv);
    } catch (e) {
      setError(why(e));
    } finally {
      setBusy(false);
    }
  };
  const link = invite ? inviteLink(invite) : "";
  const copy = async () => {
    try {
      if (await copyText(link)) setCopied(true);
    } catch (e) {
      setError(why(e));
    }
  };
  const share = async () => {
    const r = await shareLink("Приглашение в Velmora", link);
    if (r === "copied") setCopied(true);
  };

  const title = kind === "family" ? "Семейное приглашение" : "Пригласить человека";
  return (
    <Dialog title={title} onClose={onClose} size="md">
      {!invite ? (
        <div className="dialog-form">
          {familyOK && (
            <div className="choice-cards" role="radiogroup" aria-label="Вид приглашения">
              <button type="button" role="radio" aria-checked={kind === "plain"} className="choice-card" onClick={() => setKind("plain")}>
                <strong>Обычное приглашение</strong>
                <span>Человек сам придумает логин, в комнаты вы добавите его после входа.</span>
              </button>
              <button type="button" role="radio" aria-checked={kind === "family"} className="choice-card" onClick={() => setKind("family")}>
                <strong>Семейное приглашение</strong>
                <span>Для родных: логин и комнаты задаёте вы, вход без ввода данных, устройство подтвердится само.</span>
              </button>
            </div>
          )}
          {kind === "plain" ? (
            <>
              <p>Создайте одноразовую ссылку. Второму пользователю не понадобится отдельная регистрация или адрес сервера.</p>
              <button type="button" className="btn ghost sm" onClick={() => setRoles(!roles)}>
                {roles ? "Скрыть дополнительные роли" : "Дополнительные роли"}
              </button>
              {roles && (
                <label className="field">
                  <span>Роль</span>
                  <select value={role} onChange={(e) => setRole(e.target.value)}>
                    {ROLES.map(([v, l]) => (
                      <option key={v} value={v}>{l}</option>
                    ))}
                  </select>
                </label>
              )}
              {role === "agent" && <p className="panel-hint">Для агента используйте отдельный профиль и отдельный пароль.</p>}
              {error && <p className="form-error" role="alert">{error}</p>}
              <div className="dialog-actions">
                <button type="button" className="btn primary" disabled={busy} onClick={() => void create()}>{busy ? "Создаю…" : "Создать приглашение"}</button>
              </div>
            </>
          ) : (
            <>
              <label className="field">
                <span>Логин</span>
                <input value={login} placeholder="babushka.nina" autoComplete="off" spellCheck={false} onChange={(e) => setLogin(e.target.value)} />
                <small className={problem ? "form-error" : "panel-hint"}>{problem || "Латиница строчными, цифры и . - _. Его будет видно в комнатах."}</small>
              </label>
              <fieldset className="field-group">
                <legend>Комнаты, в которые человек попадёт сразу</legend>
                {familyRooms === null ? (
                  <p className="muted">Загрузка…</p>
                ) : familyRooms.length === 0 ? (
                  <p className="muted">Нет комнат, в которые вы можете добавлять людей. Создайте комнату «Семья» или добавьте человека после входа.</p>
                ) : (
                  familyRooms.map((r) => (
                    <label key={r.id} className="check">
                      <input
                        type="checkbox"
                        checked={chosen.includes(r.id)}
                        onChange={(e) => setChosen((c) => (e.target.checked ? [...c, r.id] : c.filter((x) => x !== r.id)))}
                      />
                      <span>{r.name}</span>
                      {(r.members ?? 0) > 0 && <span className="muted">{`${r.members} чел.`}</span>}
                    </label>
                  ))
                )}
              </fieldset>
              <label className="field">
                <span>Срок</span>
                <select value={days} onChange={(e) => setDays(Number(e.target.value))}>
                  <option value={7}>7 дней</option>
                  <option value={30}>30 дней</option>
                </select>
              </label>
              <label className="check">
                <input type="checkbox" checked={mobile} onChange={(e) => setMobile(e.target.checked)} />
                <span>Скачивать обновления и по мобильной сети</span>
              </label>
              <p className="panel-hint">Без этой отметки телефон скачивает обновления только по Wi-Fi.</p>
              {error && <p className="form-error" role="alert">{error}</p>}
              <div className="dialog-actions">
                <button type="button" className="btn primary" disabled={busy || !login.trim() || !!problem} onClick={() => void create()}>
                  {busy ? "Создаю…" : "Создать семейное приглашение"}
                </button>
              </div>
            </>
          )}
        </div>
      ) : (
        <div className="dialog-form invite-ready">
          <p className="success-line">
            <strong>{invite.family ? `Приглашение для ${invite.login ?? login.trim()} готово` : "Приглашение готово"}</strong>
            {` Действует ${countText(validDays(invite.expires), "день", "дня", "дней")} и только для одного входа`}
          </p>
          {invite.page && qr ? (
            <>
              <img className="qr" src={qr} width={240} height={240} alt="QR-код приглашения" />
              <p className="panel-hint">Человек рядом? Пусть наведёт камеру телефона на код.</p>
              <p className="field-label">Или отправьте ссылку</p>
            </>
          ) : (
            <p className="field-label">Отправьте эту ссылку второму пользователю</p>
          )}
          <input className="link-field" readOnly value={link} aria-label="Ссылка-приглашение" onFocus={(e) => e.currentTarget.select()} />
          <Steps invite={invite} />
          <p className="panel-hint">{`Истекает ${dateTimeText(invite.expires)}. Передавайте по доверенному каналу.`}</p>
          {error && <p className="form-error" role="alert">{error}</p>}
          <div className="dialog-actions">
            {canShare() && <button type="button" className="btn secondary" onClick={() => void share()}>Отправить…</button>}
            <button type="button" className="btn primary" onClick={() => void copy()}>{copied ? "Скопировано ✓" : "Копировать"}</button>
          </div>
        </div>
      )}
    </Dialog>
  );
}
