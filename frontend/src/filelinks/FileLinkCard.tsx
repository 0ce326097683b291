// The card of a chat line that offers a large file by link: icon, shortened name, size, the state
// line with its bar and actions, and on the offering computer who is downloading.
import { memo, useState } from "react";
import { call } from "../bridge/host";
import { confirm } from "../kit/confirm";
import { Icon } from "../kit/controls";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { useStore } from "../kit/store";
import { actionInfo, cardState, type LinkAction, type LinkView } from "./card";
import { links } from "./store";
import { linkIcon, linkSize, shortName } from "./texts";

export interface FileLinkCardProps {
  room: number;
  line: number;
  link: LinkView;
  own: boolean;
  phone: boolean;
  from: string;
  sending: boolean;
  /** For tests: the current time. */
  now?: number;
}

async function runAction(a: LinkAction, p: FileLinkCardProps): Promise<void> {
  const { room, line, link } = p;
  switch (a) {
    case "download":
      await call("App", "LinkDownload", room, line);
      return;
    case "retry":
      await call("App", "LinkForget", link.offer).catch(() => {});
      links().dropOffer(link.offer);
      await call("App", "LinkDownload", room, line);
      return;
    case "pause":
      await call("App", "LinkPause", link.offer);
      return;
    case "resume":
      await call("App", "LinkResume", link.offer);
      return;
    case "cancel": {
      const yes = await confirm({
        title: "Остановить и удалить недокачанное?",
        confirmLabel: "Удалить",
        cancelLabel: "Не останавливать",
        danger: true,
      });
      if (yes) await call("App", "LinkCancel", link.offer);
      return;
    }
    case "stop": {
      const yes = await confirm({
        title: "Остановить раздачу?",
        message: "Кто ещё не скачал файл, уже не сможет его получить. Сам файл останется на месте.",
        confirmLabel: "Остановить",
        cancelLabel: "Не останавливать",
        danger: true,
      });
      if (yes) await call("App", "LinkStop", link.offer);
      return;
    }
    case "open":
      if (link.program) {
        notify({
          text: "Это программа. Velmora не запускает программы сама: откройте её из папки, только если вы ждали её от отправителя.",
          kind: "warning",
        });
        await call("App", "LinkShowInFolder", link.offer);
      } else {
        await call("System", "LinkOpen", link.offer);
      }
      return;
    case "folder":
      await call("App", "LinkShowInFolder", link.offer);
      return;
  }
}

export const FileLinkCard = memo(function FileLinkCard(p: FileLinkCardProps) {
  const st = useStore(links().state);
  const [busy, setBusy] = useState(false);
  const { link } = p;
  const state = cardState({
    link,
    own: p.own,
    phone: p.phone,
    from: p.from,
    sending: p.sending,
    event: st.byOffer[link.offer],
    loaded: st.loaded,
    now: p.now ?? Date.now(),
  });
  const size = linkSize(link.size);
  const act = async (a: LinkAction) => {
    setBusy(true);
    try {
      await runAction(a, p);
    } catch (e) {
      notify({ text: `${actionInfo(a, !!link.program).errorPrefix}: ${errorText(e)}`, kind: "error" });
    } finally {
      setBusy(false);
    }
  };
  const pct = state.progress === undefined ? undefined : Math.floor(state.progress * 100);
  return (
    <div
      className={`link-card tone-${state.tone}`}
      role="group"
      aria-label={`Большой файл «${link.name}», ${size}. ${state.text}`}
      data-offer={link.offer}
    >
      <span className="link-card-icon">
        <Icon name={linkIcon(link.kind, link.name)} size={22} />
      </span>
      <div className="link-card-main">
        <span className="link-card-name" title={link.name}>{shortName(link.name)}</span>
        <span className="link-card-size">{size} · по ссылке</span>
        <span className="link-card-state">{state.text}</span>
        {pct !== undefined && (
          <div className="link-card-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
            <div style={{ width: `${(state.progress! * 100).toFixed(1)}%` }} />
          </div>
        )}
        {state.actions.length > 0 && (
          <div className="link-card-actions">
            {state.actions.map((a) => {
              const info = actionInfo(a, !!link.program);
              return (
                <button
                  key={a}
                  type="button"
                  className={`btn sm ${info.primary ? "primary" : "ghost"}`}
                  disabled={busy}
                  onClick={(e) => {
                    e.stopPropagation();
                    void act(a);
                  }}
                >
                  {info.label}
                </button>
              );
            })}
          </div>
        )}
        {state.peers.length > 0 && (
          <ul className="link-card-peers">
            {state.peers.map((t, i) => (
              <li key={i}>{t}</li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
});
