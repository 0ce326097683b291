// The "О комнате" tab: the room's card, this device's notification settings, people, agents,
// security, shared materials, retention and management, and the actions pin, archive, close, leave.
import { Avatar, Badge, Icon } from "../kit/controls";
import { confirm } from "../kit/confirm";
import type { DeviceAlert } from "../frame/screens";
import { ManageSection } from "./ManageSection";
import { NotifySection } from "./NotifySection";
import { can, leave, setArchived, setPinned, setRoomClosed } from "./ops";
import { messagesText, mutedText, retentionWords } from "./text";
import type { PanelRoom } from "./types";
import type { Run } from "./useRunner";

export interface RoomInfoProps {
  room: PanelRoom;
  login: string;
  admin: boolean;
  agent: boolean;
  alerts: DeviceAlert[];
  busy: boolean;
  run: Run;
  focus?: string;
  /** Opens the members dialog. */
  onMembers?: () => void;
  /** Switches to the first shared tab; absent when there are none. */
  onShared?: () => void;
}

export function supportSummary(s: NonNullable<PanelRoom["support"]>): string {
  const parts = [s.name ? `«${s.name}»` : "канал подключён"];
  if (s.feed === "private") parts.push("личная лента");
  else if (s.feed === "shared") parts.push("общая лента");
  if (s.paused) parts.push("приём на паузе");
  return parts.join(", ");
}

/** The card's flags, each only when it applies. */
export function roomFlags(room: PanelRoom, now: number = Date.now()): string[] {
  const out: string[] = [];
  if (room.readOnly) out.push("Закрыта для переписки: только чтение");
  if (room.noAgents) out.push("Без агентов: они не читают и не пишут сюда");
  if ((room.retentionSecs ?? 0) > 0) out.push("Исчезающие сообщения: " + retentionWords(room.retentionSecs!));
  if (room.transcribe) out.push("Голосовые расшифровывает сервер");
  if (room.bot === "recent") out.push(`🤖 Ambrik: видит последние ${messagesText(room.botContext || 30)}`);
  else if (room.bot === "mentions") out.push("🤖 Ambrik: отвечает на @бот");
  if (room.support) out.push("📨 Обращения: " + supportSummary(room.support));
  if (room.muted) out.push("Без звука " + mutedText(room.mutedUntil, now));
  return out;
}

export function RoomInfo(p: RoomInfoProps) {
  const { room, login, busy, run } = p;
  const members = room.members ?? [];
  const people = members.filter((m) => !m.agent);
  const agents = members.filter((m) => m.agent);
  const alertedUsers = new Set(p.alerts.map((a) => a.user));
  const alertCount = new Set(p.alerts.map((a) => a.deviceId)).size;
  const name = room.name;

  const toggleClosed = async () => {
    const closing = !room.readOnly;
    const yes = closing
      ? await confirm({ title: "Закрыть комнату для переписки?", message: "Писать сюда не сможет никто, история останется доступной для чтения.", confirmLabel: "Закрыть для всех", danger: true })
      : await confirm({ title: "Открыть комнату для переписки?", message: "Участники снова смогут писать в комнату.", confirmLabel: "Открыть" });
    if (yes) void run(() => setRoomClosed(room.id, closing));
  };
  const leaveRoom = async () => {
    const yes = await confirm({
      title: `Выйти из #${name}?`,
      message: "Комната пропадёт из списка. Вернуться можно только по приглашению участника.",
      confirmLabel: "Выйти",
      danger: true,
    });
    if (yes) void run(() => leave(room.id, login));
  };

  return (
    <div className="room-info">
      <div className="info-card">
        <Avatar name={name} size={64} room agent={agents.length > 0} />
        <h2>{"#" + name}</h2>
        <p className="muted">
          {`${people.length} ${people.length === 1 ? "человек" : "чел."}`}
          {agents.length > 0 && ` · агентов: ${agents.length}`}
        </p>
        <ul className="info-flags">
          {roomFlags(room).map((f) => (
            <li key={f}>{f}</li>
          ))}
        </ul>
      </div>

      <NotifySection room={room} busy={busy} run={run} focus={p.focus} />

      <section className="panel-section" aria-labelledby={`people-${room.id}`}>
        <div className="section-head">
          <h3 id={`people-${room.id}`}>Участники</h3>
          {p.onMembers && (
            <button type="button" className="btn sm secondary" onClick={p.onMembers}>Коды и состав</button>
          )}
        </div>
        <ul className="member-list">
          {people.map((m) => (
            <li key={m.name}>
              <Avatar name={m.name} size={28} />
              <span className="member-name">{m.name}</span>
              {m.name === login && <span className="muted">(вы)</span>}
              {alertedUsers.has(m.name) && <span className="warn-mark"><Icon name="warning" size={14} label="Сменился ключ: сверьте код" /></span>}
              {m.role === "owner" && <Badge tone="muted">владелец</Badge>}
              {m.role === "admin" && <Badge tone="muted">админ</Badge>}
            </li>
          ))}
        </ul>
      </section>

      <section className="panel-section" aria-labelledby={`agents-${room.id}`}>
        <h3 id={`agents-${room.id}`}>Агенты</h3>
        {room.noAgents ? (
          <p>В комнате запрещены агенты. Сервер не пустит сюда ни одного агента.</p>
        ) : agents.length > 0 ? (
          <>
            <ul className="member-list">
              {agents.map((m) => (
                <li key={m.name}>
                  <Avatar name={m.name} size={28} agent />
                  {m.bot ? (
                    <><span className="member-name">Ambrik</span><span className="muted">@{m.name}</span><Badge tone="muted">бот</Badge></>
                  ) : m.support ? (
                    <><span className="member-name">Обращения</span><span className="muted">@{m.name}</span><Badge tone="muted">служба</Badge></>
                  ) : (
                    <><span className="member-name">{m.name}</span><Badge tone="muted">агент</Badge></>
                  )}
                </li>
              ))}
            </ul>
            <p className="panel-hint">Агенты читают переписку этой комнаты. Куда может писать ваш агент, задаётся в «Настройки → Агенты».</p>
            {room.bot === "recent" && (
              <p className="panel-hint">{`С каждым вопросом к Ambrik в OpenRouter уходят последние ${messagesText(room.botContext || 30)} комнаты.`}</p>
            )}
            {room.bot === "mentions" && <p className="panel-hint">В OpenRouter уходят только обращения к Ambrik, без остальной переписки.</p>}
            {room.support && (
              <p className="panel-hint">
                {"Служба «Обращения» пересылает сюда сообщения со страницы канала в браузере, а ответы — обратно."}
                {room.support.feed === "private"
                  ? " Человек на странице получает только ответы, адресованные ему."
                  : room.support.feed === "shared"
                    ? " Все, у кого есть ссылка на канал, видят всё, что написано в комнате."
                    : " Что показывает страница, решает владелец сервера."}
                {" Канал ведёт владелец сервера в «Администрирование → Обращения»."}
              </p>
            )}
            <p className="panel-hint warn">То, что читает агент, уходит в его ИИ-службу; ключи облачного агента хранятся на сервере.</p>
          </>
        ) : (
          <p>Агентов в комнате нет.</p>
        )}
      </section>

      <section className="panel-section" aria-labelledby={`security-${room.id}`}>
        <h3 id={`security-${room.id}`}>Безопасность</h3>
        {alertCount > 0 ? (
          <p className="panel-warn" role="alert">
            {(alertCount === 1 ? "У одного участника" : `У ${alertCount} устройств участников`) +
              " сменился ключ шифрования. Сверьте код безопасности, прежде чем писать что-то важное."}
          </p>
        ) : (
          <p>
            Сообщения шифруются на устройствах участников: сервер видит, кто в комнате, но не текст.
            {agents.length > 0 && " Агенты комнаты тоже читают переписку."}
          </p>
        )}
        {p.onMembers && (
          <button type="button" className="btn sm secondary" onClick={p.onMembers}>Сверить коды безопасности</button>
        )}
      </section>

      {p.onShared && (
        <section className="panel-section" aria-labelledby={`shared-${room.id}`}>
          <h3 id={`shared-${room.id}`}>Общие материалы</h3>
          <button type="button" className="btn sm secondary" onClick={p.onShared}>Медиа, файлы и ссылки</button>
        </section>
      )}

      <ManageSection room={room} agent={p.agent} busy={busy} run={run} />

      <section className="panel-section panel-actions" aria-labelledby={`acts-${room.id}`}>
        <h3 id={`acts-${room.id}`}>Действия с комнатой</h3>
        {can("SetPinned") && (
          <button type="button" className="btn sm secondary" disabled={busy} onClick={() => void run(() => setPinned(room.id, !room.pinned))}>
            {room.pinned ? "Открепить" : "Закрепить"}
          </button>
        )}
        {can("SetArchived") && (
          <button
            type="button"
            className="btn sm secondary"
            disabled={busy}
            onClick={() => void run(() => setArchived(room.id, !room.archived), room.archived ? "Комната возвращена из архива" : "Комната в вашем архиве")}
          >
            {room.archived ? "Вернуть из моего архива" : "Убрать в мой архив"}
          </button>
        )}
        {p.admin && can("SetRoomClosed") && (
          <button type="button" className="btn sm secondary" disabled={busy} onClick={() => void toggleClosed()}>
            {room.readOnly ? "Открыть комнату для переписки…" : "Закрыть комнату для переписки…"}
          </button>
        )}
        {can("RemoveMember") && (
          <button type="button" className="btn sm danger" disabled={busy} onClick={() => void leaveRoom()}>Выйти из комнаты…</button>
        )}
      </section>
    </div>
  );
}
