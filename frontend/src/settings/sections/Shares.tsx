// "Раздачи": the large files this computer offers by link, and the file-link settings.
import { useEffect, useRef, useState } from "react";
import { call } from "../../bridge/host";
import { confirm } from "../../kit/confirm";
import { errorText } from "../../kit/format";
import { links } from "../../filelinks/store";
import { Check, Choices, Group, Hint } from "../fields";
import { shareLine, type LinkShare } from "../storage";

export interface LinkSettings {
  days: number;
  dir: string;
  direct: boolean;
  awake: boolean;
  [k: string]: unknown;
}

export function SharesSection() {
  const [shares, setShares] = useState<LinkShare[] | null>(null);
  const [settings, setSettings] = useState<LinkSettings | null>(null);
  const [failure, setFailure] = useState("");
  const alive = useRef(true);

  const loadShares = () =>
    call<LinkShare[] | null>("App", "LinkShares").then(
      (l) => alive.current && setShares(Array.isArray(l) ? l : []),
      (e) => alive.current && setFailure(errorText(e)),
    );

  useEffect(() => {
    alive.current = true;
    void loadShares();
    call<LinkSettings | null>("App", "LinkSettings").then(
      (s) => alive.current && s && typeof s === "object" && setSettings(s),
      (e) => alive.current && setFailure(errorText(e)),
    );
    // The list follows the cards' store, half a second after its last change.
    let timer: ReturnType<typeof setTimeout> | undefined;
    const off = links().state.subscribe(() => {
      clearTimeout(timer);
      timer = setTimeout(() => void loadShares(), 500);
    });
    return () => {
      alive.current = false;
      clearTimeout(timer);
      off();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async (change: Partial<LinkSettings>) => {
    if (!settings) return;
    const next = { ...settings, ...change };
    try {
      await call("App", "SaveLinkSettings", next);
      if (alive.current) {
        setSettings(next);
        setFailure("");
      }
    } catch (e) {
      if (alive.current) setFailure(errorText(e));
    }
  };

  const stop = async (s: LinkShare) => {
    const yes = await confirm({
      title: `Остановить раздачу «${s.name}»?`,
      message: "Кто ещё не скачал файл, уже не сможет его получить. Сам файл останется на месте.",
      confirmLabel: "Остановить",
      cancelLabel: "Не останавливать",
      danger: true,
    });
    if (!yes) return;
    try {
      await call("App", "LinkStop", s.offer);
    } catch (e) {
      setFailure(errorText(e));
    }
    void loadShares();
  };

  const pickDir = async () => {
    try {
      const dir = await call<string | null>("App", "PickLinkDir");
      if (dir) await save({ dir });
    } catch (e) {
      setFailure(errorText(e));
    }
  };

  return (
    <div className="settings-section">
      <Group title="Мои раздачи">
        <Hint>
          Большие файлы, отправленные по ссылке с этого компьютера. Участники скачивают их отсюда, пока компьютер включён, а
          Velmora открыта или свёрнута в трей.
        </Hint>
        {shares && shares.length === 0 && <p>Раздач нет.</p>}
        {shares && shares.length > 0 && (
          <ul className="share-list">
            {shares.map((s) => (
              <li key={s.offer} className="share-row">
                <div className="share-main">
                  <span className="share-name" title={s.name}>
                    {s.name}
                  </span>
                  <span className="share-line">{shareLine(s)}</span>
                </div>
                {s.state === "serving" && (
                  <button type="button" className="btn sm ghost" onClick={() => void stop(s)}>
                    Остановить
                  </button>
                )}
              </li>
            ))}
          </ul>
        )}
      </Group>
      {settings && (
        <>
          <Group title="Раздавать не дольше">
            <Choices
              label="Раздавать не дольше"
              value={String(settings.days)}
              choices={[
                { value: "1", label: "1 день" },
                { value: "3", label: "3 дня" },
                { value: "7", label: "7 дней" },
                { value: "30", label: "30 дней" },
              ]}
              onChoose={(v) => void save({ days: Number(v) })}
            />
            <Hint>Для новых раздач. Срок есть у каждой карточки: после него файл больше не отдаётся.</Hint>
          </Group>
          <Group title="Папка для скачанного">
            <p>
              <code>{settings.dir}</code>
            </p>
            <button type="button" className="btn sm secondary" onClick={() => void pickDir()}>
              Изменить…
            </button>
          </Group>
          <Group title="Передача">
            <Check
              label="Напрямую в одной сети (Wi‑Fi или провод)"
              checked={!!settings.direct}
              onChange={(v) => void save({ direct: v })}
              hint="Когда оба компьютера в одной домашней сети, файл идёт напрямую, минуя сервер, и обычно быстрее."
            />
            <Check
              label="Не давать компьютеру засыпать, пока идёт передача"
              checked={!!settings.awake}
              onChange={(v) => void save({ awake: v })}
              hint="Экран может гаснуть, компьютер — нет. Только пока байты идут, не всё время раздачи."
            />
          </Group>
        </>
      )}
      {failure && (
        <p className="form-error" role="alert">
          {failure}
        </p>
      )}
    </div>
  );
}
