// The window host's dialogs, mounted once by the root: close, quit, an unopenable link and the
// shortcut help.
import { useRef } from "react";
import { Dialog } from "../kit/Dialog";
import { useStore } from "../kit/store";
import { isMacPlatform } from "../kit/format";
import { windowHost } from "./windowHost";
import { shortcutNoteMac, shortcutNoteOther, shortcutRows } from "../frame/keys";
import { platformStore } from "../startup/layout";

function CloseDialog() {
  const tray = useRef<HTMLButtonElement>(null);
  return (
    <Dialog title="Закрыть окно Velmora?" size="md" onClose={() => windowHost.cancelClose()} initialFocus={tray}>
      <p className="dialog-text">
        Velmora может остаться в трее, рядом с часами: сообщения и звонки будут приходить, а окно откроется щелчком по значку. Аккаунт при этом остаётся открытым; чтобы закрыть его, есть «Заблокировать».
      </p>
      <p className="dialog-text muted">Выбор запомнится. Изменить его можно в Настройках → Общие.</p>
      <div className="dialog-actions">
        <button type="button" className="btn secondary" onClick={() => windowHost.cancelClose()}>Отмена</button>
        <button type="button" className="btn secondary" onClick={() => void windowHost.closeChoice("quit")}>Выйти из Velmora</button>
        <button ref={tray} type="button" className="btn primary" onClick={() => void windowHost.closeChoice("tray")}>Оставить в трее</button>
      </div>
    </Dialog>
  );
}

function QuitDialog({ text }: { text: string }) {
  const stay = useRef<HTMLButtonElement>(null);
  return (
    <Dialog title="Выйти из Velmora?" size="md" onClose={() => windowHost.stay()} initialFocus={stay}>
      <p className="dialog-text">{text}</p>
      <div className="dialog-actions">
        <button type="button" className="btn danger" onClick={() => windowHost.quitNow()}>Выйти</button>
        <button ref={stay} type="button" className="btn primary" onClick={() => windowHost.stay()}>Остаться</button>
      </div>
    </Dialog>
  );
}

function ProblemDialog({ text }: { text: string }) {
  const ok = useRef<HTMLButtonElement>(null);
  return (
    <Dialog title="Ссылка не открывается" size="sm" role="alertdialog" onClose={() => windowHost.clearProblem()} initialFocus={ok}>
      <p className="dialog-text">{text}</p>
      <p className="dialog-text muted">Velmora ничего не сделала по этой ссылке.</p>
      <div className="dialog-actions">
        <button ref={ok} type="button" className="btn primary" onClick={() => windowHost.clearProblem()}>Понятно</button>
      </div>
    </Dialog>
  );
}

function ShortcutsDialog() {
  const mac = isMacPlatform(useStore(platformStore));
  return (
    <Dialog title="Сочетания клавиш" size="md" onClose={() => windowHost.closeShortcuts()}>
      <table className="shortcuts">
        <tbody>
          {shortcutRows.map((r) => (
            <tr key={r.command}>
              <td>{r.label}</td>
              <td><kbd className="kbd">{mac ? r.mac : r.other}</kbd></td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="dialog-text muted">{mac ? shortcutNoteMac : shortcutNoteOther}</p>
    </Dialog>
  );
}

export function WindowHostDialogs() {
  const s = useStore(windowHost.state);
  return (
    <>
      {s.closeAsked && <CloseDialog />}
      {s.quitAsked !== "" && <QuitDialog text={s.quitAsked} />}
      {s.problem !== "" && <ProblemDialog text={s.problem} />}
      {s.shortcuts && <ShortcutsDialog />}
    </>
  );
}
