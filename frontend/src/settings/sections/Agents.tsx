// "Агенты": the agent accounts the user owns, where each may write, and deleting them; the
// cloud agents follow below.
import { useCallback, useEffect, useState } from "react";
import { call, has } from "../../bridge/host";
import { confirm } from "../../kit/confirm";
import { errorText } from "../../kit/format";
import { notify } from "../../kit/notices";
import type { RoomView } from "../../frame/rooms";
import { Check, Choices, Hint } from "../fields";
import { agentRoomIds, agentRooms, onlySelectedStart, roomAllowed, toggledRooms, type MyAgent } from "../agentRules";
import type { SectionProps } from "../sections";
import { CloudAgents } from "./CloudAgents";

function AgentBlock({ agent, rooms, busy, onRules, onDelete }: {
  agent: MyAgent;
  rooms: RoomView[];
  busy: boolean;
  onRules: (muted: boolean, rooms: number[]) => void;
  onDelete: () => void;
}) {
  const theirs = agentRooms(agent, rooms);
  const ids = agentRoomIds(agent);
  const selected = ids.length > 0;
  const canRules = has("App", "SetAgentRules");
  const [refusal, setRefusal] = useState("");
  const tick = (room: number, on: boolean) => {
    const r = toggledRooms(agent, theirs.map((x) => x.id), room, on);
    if ("error" in r) {
      setRefusal(r.error);
      return;
    }
    setRefusal("");
    onRules(!!agent.muted, r.rooms);
  };
  const state = agent.disabled ? "заблокирован" : agent.online ? "в сети" : "не в сети";
  return (
    <section className="agent-block" aria-label={"Агент @" + agent.name}>
      <div className="agent-head">
        <strong>@{agent.name}</strong>
        <span className="muted">{state}</span>
        <span className="agent-gap" />
        {has("App", "DeleteAgent") && (
          <button type="button" className="btn danger sm" disabled={busy} onClick={onDelete}>
            Удалить агента…
          </button>
        )}
      </div>
      {agent.shared && <Hint>{"Сейчас действуют прежние общие разрешения для всех ваших агентов. Изменение здесь коснётся только @" + agent.name + "."}</Hint>}
      {canRules && (
        <>
          <Check label="Агенту нельзя писать" checked={!!agent.muted} disabled={busy} onChange={(v) => onRules(v, ids)} />
          <div className="agent-where">
            <span className="agent-where-title">Куда агенту можно писать</span>
            <Choices
              label="Куда агенту можно писать"
              value={selected ? "some" : "all"}
              disabled={busy || !!agent.muted}
              choices={[
                { value: "all", label: "Во все комнаты, где он состоит" },
                { value: "some", label: "Только в выбранные", disabled: theirs.length === 0 },
              ]}
              onChoose={(v) => {
                setRefusal("");
                if (v === "all") onRules(!!agent.muted, []);
                else {
                  const first = onlySelectedStart(theirs.map((x) => x.id));
                  if (first) onRules(!!agent.muted, first);
                }
              }}
            />
            {selected &&
              theirs.map((r) => (
                <Check key={r.id} label={r.name} checked={roomAllowed(agent, r.id)} disabled={busy || !!agent.muted} onChange={(v) => tick(r.id, v)} />
              ))}
            {theirs.length === 0 && <Hint>{"@" + agent.name + " пока не состоит ни в одной вашей комнате."}</Hint>}
          </div>
          {refusal && (
            <p className="form-error" role="alert">
              {refusal}
            </p>
          )}
        </>
      )}
    </section>
  );
}

export function AgentsSection({ rooms, status }: SectionProps) {
  const [agents, setAgents] = useState<MyAgent[] | null>(null);
  const [error, setError] = useState("");
  const [changing, setChanging] = useState(0);
  const [cloudRun, setCloudRun] = useState(0);

  const load = useCallback(async () => {
    if (!has("App", "MyAgents")) return;
    try {
      const list = await call<MyAgent[]>("App", "MyAgents");
      setAgents(Array.isArray(list) ? list : []);
      setError("");
    } catch (e) {
      setAgents((a) => a ?? []);
      setError(errorText(e));
    }
  }, []);
  useEffect(() => {
    void load();
  }, [load]);

  const rules = async (agent: MyAgent, muted: boolean, ids: number[]) => {
    setChanging(agent.id);
    try {
      const got = await call<MyAgent>("App", "SetAgentRules", agent.id, muted, ids);
      const next = got && typeof got === "object" ? got : { ...agent, muted, rooms: ids };
      setAgents((list) => (list ?? []).map((a) => (a.id === agent.id ? next : a)));
      setError("");
      notify({ text: "Разрешения @" + agent.name + " сохранены", kind: "success" });
    } catch (e) {
      setError(errorText(e));
    } finally {
      setChanging(0);
    }
  };

  const remove = async (agent: MyAgent) => {
    const yes = await confirm({
      title: "Удалить @" + agent.name + "?",
      message:
        "Агент выйдет из всех комнат и больше никогда не войдёт: аккаунт блокируется навсегда. Его ссылки для Claude перестанут работать, а его папка на шлюзе сервера будет стёрта. Сообщения агента останутся, логин останется занятым. Отменить это нельзя.",
      confirmLabel: "Удалить агента",
      danger: true,
    });
    if (!yes) return;
    setChanging(agent.id);
    try {
      await call("App", "DeleteAgent", agent.id);
      notify({ text: "@" + agent.name + " удалён", kind: "success" });
      setChanging(0);
      await load();
      setCloudRun((n) => n + 1);
    } catch (e) {
      setError(errorText(e));
      setChanging(0);
    }
  };

  return (
    <div className="settings-section">
      <Hint>Агент — отдельный аккаунт для Claude: на компьютере (приглашение с ролью «агент») или в облаке (ниже).</Hint>
      <Hint>
        У каждого агента свои правила, куда он может писать; читать он может все комнаты, в которых состоит. Правила соблюдает сервер, и они общие для всех ваших устройств.
      </Hint>
      {has("App", "MyAgents") && (
        <div className="agent-list">
          {error && (
            <p className="form-error" role="alert">
              {error}
            </p>
          )}
          {agents === null && !error && <p className="muted">Загрузка…</p>}
          {agents !== null && agents.length === 0 && <p className="muted">У вас пока нет агентов.</p>}
          {(agents ?? []).map((a) => (
            <AgentBlock
              key={a.id}
              agent={a}
              rooms={rooms}
              busy={changing !== 0}
              onRules={(muted, ids) => void rules(a, muted, ids)}
              onDelete={() => void remove(a)}
            />
          ))}
        </div>
      )}
      {has("App", "CloudAgents") && <CloudAgents key={cloudRun} login={status.username ?? ""} onChanged={() => void load()} />}
    </div>
  );
}
