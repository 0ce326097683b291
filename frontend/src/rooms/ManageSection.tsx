// The room panel's retention section and, for accounts that are not agents, the room management
// its creator and administrators may change: disappearing messages, no agents, server
// transcription, Ambrik and clearing the history on the server. The server checks the rights.
import { useEffect, useRef, useState } from "react";
import { callIf } from "../bridge/host";
import { confirm } from "../kit/confirm";
import { notify } from "../kit/notices";
import { can, clearRoom, setRoomBot, setRoomTranscribe, updateRoom } from "./ops";
import { BOT_MODES, RETENTIONS } from "./tables";
import { messagesText, retentionWords } from "./text";
import { confirmTyped } from "./typed";
import type { BotState, PanelRoom, TranscriptionState } from "./types";
import type { Run } from "./useRunner";

/** The chat-bot's count of recent messages: a whole number from 5 to 200, else none. */
export function botCount(text: string): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n >= 5 && n <= 200 ? n : undefined;
}

function botProblem(s: BotState | null): string {
  if (!s) return "";
  if (!s.available) return "Служба Ambrik на сервере не работает";
  if (!s.configured) return "Ambrik не настроен: владелец сервера не ввёл ключ OpenRouter";
  return "";
}

function transcribeProblem(s: TranscriptionState | null): string {
  if (!s || !s.available) return "На сервере нет службы расшифровки";
  if (!s.configured) return "Сервер не настроен для расшифровки: админ не ввёл ключ провайдера";
  return "";
}

export function ManageSection({ room, agent, busy, run }: { room: PanelRoom; agent: boolean; busy: boolean; run: Run }) {
  const id = room.id;
  const seconds = room.retentionSecs ?? 0;
  const readOnly = !!room.readOnly;
  const noAgents = !!room.noAgents;
  const botMode = room.bot || "off";
  const context = room.botContext || 30;
  const showTranscribe = !!room.transcribeAllowed && can("SetRoomTranscribe");
  const showBot = can("SetRoomBot") && (!!room.botAllowed || botMode !== "off");
  const [trans, setTrans] = useState<TranscriptionState | null>(null);
  const [bot, setBot] = useState<BotState | null>(null);
  const [count, setCount] = useState(String(context));
  const sent = useRef(context);
  useEffect(() => {
    setCount(String(context));
    sent.current = context;
  }, [context]);

  useEffect(() => {
    if (!showTranscribe || trans) return;
    callIf<TranscriptionState | null>("App", "ServerTranscription", null).then((s) => setTrans(s ?? {}), () => setTrans({}));
  }, [showTranscribe, trans]);
  useEffect(() => {
    if (!showBot || !room.botAllowed || bot) return;
    callIf<BotState | null>("App", "ServerBot", null).then((s) => s && setBot(s), () => {});
  }, [showBot, room.botAllowed, bot]);

  const retentionChoices = RETENTIONS.some((r) => r.value === seconds) ? RETENTIONS : [...RETENTIONS, { value: seconds, label: retentionWords(seconds) }];
  const agents = (room.members ?? []).filter((m) => m.agent).map((m) => m.name);

  const changeRetention = (s: number) =>
    void run(() => updateRoom(id, readOnly, noAgents, s), s > 0 ? "Сообщения исчезают через " + retentionWords(s) : "Исчезающие сообщения выключены");

  const changeNoAgents = async (on: boolean) => {
    const yes = on
      ? await confirm({
          title: "Запретить агентов в комнате?",
          message:
            (agents.length ? `Из комнаты будут удалены агенты: ${agents.join(", ")}. ` : "") + "Ключи комнаты сменятся, и агенты больше не смогут читать и писать сюда.",
          confirmLabel: "Запретить агентов",
          danger: true,
        })
      : await confirm({ title: "Разрешить агентов?", message: "Участники смогут добавлять в комнату ИИ-агентов.", confirmLabel: "Разрешить" });
    if (yes) void run(() => updateRoom(id, readOnly, on, seconds));
  };

  const changeTranscribe = async (on: boolean) => {
    const provider = trans?.provider ? trans.provider + (trans.fallback ? " или " + trans.fallback : "") : "";
    const yes = on
      ? await confirm({
          title: "Расшифровывать голосовые на сервере?",
          message: `Голосовые сообщения комнаты будут уходить на сервер${provider ? " и к провайдеру " + provider : ""}; текст расшифровки увидят все участники.`,
          confirmLabel: "Включить",
          danger: true,
        })
      : await confirm({ title: "Выключить расшифровку на сервере?", message: "Новые голосовые больше не будут расшифровываться на сервере.", confirmLabel: "Выключить" });
    if (yes) void run(() => setRoomTranscribe(id, on), on ? "Голосовые этой комнаты расшифровывает сервер" : "Расшифровка на сервере выключена");
  };

  const botSuccess = (mode: string, n: number) =>
    mode === "off" ? "Ambrik отключён" : mode === "mentions" ? "Ambrik отвечает на обращения" : `Ambrik видит последние ${messagesText(n)}`;

  const changeBot = async (mode: string) => {
    const model = bot?.model ? ` Модель: ${bot.model}.` : "";
    const yes =
      mode === "off"
        ? await confirm({ title: "Отключить Ambrik?", message: "Ambrik перестанет отвечать в этой комнате.", confirmLabel: "Отключить" })
        : mode === "mentions"
          ? await confirm({ title: "Подключить Ambrik?", message: "Ambrik будет получать только обращения к нему." + model, confirmLabel: "Подключить" })
          : await confirm({ title: "Ambrik будет видеть переписку", message: `С каждым вопросом Ambrik получит последние ${messagesText(context)} комнаты.` + model, confirmLabel: "Подключить" });
    if (yes) void run(() => setRoomBot(id, mode, mode === "recent" ? context : 0), botSuccess(mode, context));
  };

  const commitCount = () => {
    const n = botCount(count);
    if (n === undefined) {
      setCount(String(context));
      notify({ text: "Последних сообщений: от 5 до 200", kind: "error" });
      return;
    }
    if (n === sent.current) return;
    sent.current = n;
    void run(() => setRoomBot(id, "recent", n), botSuccess("recent", n));
  };

  const clearOnServer = () =>
    void confirmTyped({
      title: `Очистить историю #${room.name} на сервере?`,
      consequences: [
        "Все сообщения комнаты будут удалены на сервере у всех участников.",
        "Устройства, которые ещё не получили сообщения, уже не получат их никогда.",
        "Копии, уже сохранённые на устройствах, останутся.",
        "Действие будет записано в журнал аудита.",
      ],
      typeWord: room.name,
      confirmLabel: "Очистить на сервере",
      run: () => clearRoom(id),
    }).then((ok) => ok && notify({ text: `История #${room.name} на сервере очищена`, kind: "success" }));

  const problem = botProblem(bot);
  const tProblem = transcribeProblem(trans);
  const hasManage = can("UpdateRoom") || showTranscribe || showBot || can("ClearRoom");

  return (
    <section className="panel-section" aria-labelledby={`keep-${id}`}>
      <h3 id={`keep-${id}`}>Срок хранения</h3>
      <p>
        {seconds > 0
          ? `Сообщения исчезают через ${retentionWords(seconds)} после отправки: на сервере и в истории этого устройства.`
          : "На сервере по общему сроку хранения, на этом устройстве вся полученная история."}
      </p>
      {!agent && hasManage && (
        <details className="panel-manage">
          <summary>Управление комнатой</summary>
          <p className="panel-hint">Доступно создателю комнаты и администраторам; сервер проверяет права сам.</p>
          {can("UpdateRoom") && (
            <>
              <label className="field panel-field">
                <span>Исчезающие сообщения</span>
                <select value={String(seconds)} disabled={busy} onChange={(e) => changeRetention(Number(e.target.value))}>
                  {retentionChoices.map((c) => (
                    <option key={c.value} value={String(c.value)}>{c.label}</option>
                  ))}
                </select>
              </label>
              <label className="check">
                <input type="checkbox" checked={noAgents} disabled={busy} onChange={(e) => void changeNoAgents(e.target.checked)} />
                <span>Без агентов</span>
              </label>
            </>
          )}
          {showTranscribe && (
            <div className="panel-block">
              <label className="check">
                <input
                  type="checkbox"
                  checked={!!room.transcribe}
                  disabled={busy || !(room.transcribe || (trans && !tProblem))}
                  onChange={(e) => void changeTranscribe(e.target.checked)}
                />
                <span>Расшифровка голосовых на сервере</span>
              </label>
              <p className="panel-hint">
                {trans && tProblem ? tProblem : "Голосовые сообщения уходят на сервер и к провайдеру расшифровки; текст видят все участники."}
              </p>
            </div>
          )}
          {showBot && (
            <div className="panel-block">
              <label className="field panel-field">
                <span>Ambrik</span>
                <select value={botMode} disabled={busy || !room.botAllowed} onChange={(e) => void changeBot(e.target.value)}>
                  {BOT_MODES.map((m) => (
                    <option key={m.value} value={m.value} disabled={m.value !== "off" && !!problem}>{m.label}</option>
                  ))}
                </select>
              </label>
              {problem && <p className="panel-hint warn">{problem}</p>}
              {!room.botAllowed && <p className="panel-hint">Менять может тот, кто управляет комнатой и состоит в ней.</p>}
              {botMode === "recent" && (
                <label className="field panel-field">
                  <span>Последних сообщений</span>
                  <input
                    type="number"
                    min={5}
                    max={200}
                    value={count}
                    disabled={busy || !room.botAllowed}
                    onChange={(e) => setCount(e.target.value)}
                    onBlur={commitCount}
                    onKeyDown={(e) => {
                      if (e.key === "Enter") {
                        e.preventDefault();
                        commitCount();
                      }
                    }}
                  />
                </label>
              )}
            </div>
          )}
          {can("ClearRoom") && (
            <button type="button" className="btn sm danger" disabled={busy} onClick={clearOnServer}>
              Очистить историю на сервере…
            </button>
          )}
        </details>
      )}
    </section>
  );
}
