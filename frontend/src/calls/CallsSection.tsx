// The settings section "Звонки": the devices with their check, the video quality, the frame-rate
// limit, the call logs and quality sharing. The settings screen registers it under the id "calls".
import { useEffect, useState } from "react";
import { call, callIf, has } from "../bridge/host";
import { errorText } from "../kit/format";
import { notify } from "../kit/notices";
import { useStore } from "../kit/store";
import { deviceStore, outputSelectable } from "./devices";
import { DeviceSetup } from "./DeviceSetup";
import { logEntryText, type CallLogInfo } from "./logEntry";
import type { QualitySetting } from "./types";

export interface CallOptions {
  phoneAudio: boolean;
  shareQuality: boolean;
  maxFps: number;
}

export interface CallsSectionProps {
  /** The settings screen's error line; empty clears it. Without one the section shows its own. */
  onError?: (text: string) => void;
}

const qualities: [QualitySetting, string][] = [
  ["auto", "Автоматически"],
  ["low", "Экономно"],
  ["medium", "Среднее"],
  ["high", "Высокое"],
];
const fpsChoices: [number, string][] = [
  [0, "Без ограничения"],
  [20, "20"],
  [15, "15"],
  [10, "10"],
];

export function CallsSection({ onError }: CallsSectionProps) {
  const store = deviceStore();
  const dev = useStore(store.state);
  const [ownError, setOwnError] = useState("");
  const setError = onError ?? setOwnError;
  const [logs, setLogs] = useState<CallLogInfo[] | null>(null);
  const [opts, setOpts] = useState<CallOptions | null>(null);
  const [checking, setChecking] = useState(false);

  const readLogs = () =>
    callIf<CallLogInfo[] | null>("Calls", "Logs", []).then(
      (l) => setLogs(l ?? []),
      (e) => {
        setLogs([]);
        setError(errorText(e));
      },
    );

  useEffect(() => {
    void store.load(true);
    void store.loadQuality();
    void readLogs();
    callIf<CallOptions | null>("Calls", "Options", null).then(
      (o) => setOpts({ phoneAudio: !!o?.phoneAudio, shareQuality: !!o?.shareQuality, maxFps: Number(o?.maxFps) || 0 }),
      (e) => setError(errorText(e)),
    );
    // Read once when the section opens.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async (patch: Partial<CallOptions>) => {
    if (!opts) return;
    const next = { ...opts, ...patch };
    try {
      await call("Calls", "SetOptions", { phoneAudio: opts.phoneAudio, shareQuality: next.shareQuality, maxFps: next.maxFps });
      setOpts(next);
      setError("");
    } catch (e) {
      setError(errorText(e));
    }
  };

  const exportLog = async (name: string) => {
    try {
      const path = await call<string>("Calls", "LogExport", name);
      notify({ kind: "info", text: "Журнал сохранён: " + path });
      if (has("App", "ShowInFolder")) call("App", "ShowInFolder", path).catch(() => {});
    } catch (e) {
      notify({ kind: "error", text: "Не сохранилось: " + errorText(e) });
    }
  };

  const deleteAll = async () => {
    try {
      await call("Calls", "LogDelete", "");
    } catch (e) {
      setError(errorText(e));
    }
    await readLogs();
  };

  return (
    <div className="settings-section call-settings" data-section="calls">
      <section aria-labelledby="calls-devices">
        <h3 id="calls-devices">Устройства</h3>
        <p>{"Микрофон: " + store.label("audioinput")}</p>
        {outputSelectable() && <p>{"Динамики: " + store.label("audiooutput")}</p>}
        <p>{"Камера: " + store.label("videoinput")}</p>
        {checking ? (
          <>
            <DeviceSetup video />
            <button type="button" className="btn secondary" onClick={() => setChecking(false)}>
              Закончить проверку
            </button>
          </>
        ) : (
          <button type="button" className="btn secondary" onClick={() => setChecking(true)}>
            Проверить и выбрать устройства
          </button>
        )}
        <p className="call-hint">
          Выбор хранится только на этом компьютере. Перед каждым звонком окно показывает, какие устройства будут использованы, а во время звонка их можно
          сменить, не прерывая его.
        </p>
      </section>

      <section aria-labelledby="calls-quality">
        <h3 id="calls-quality">Качество видео</h3>
        <div role="radiogroup" aria-labelledby="calls-quality" className="call-radios">
          {qualities.map(([v, label]) => (
            <label key={v}>
              <input
                type="radio"
                name="call-quality"
                checked={dev.quality === v}
                onChange={() =>
                  void store.setQuality(v).then(
                    () => setError(""),
                    (e) => setError(errorText(e)),
                  )
                }
              />{" "}
              {label}
            </label>
          ))}
        </div>
        <p className="call-hint">
          «Экономно» подходит для медленных или платных сетей: меньше пикселей и до 250 кбит/с на участника. Настройка общая для всех ваших устройств и не
          меняется без связи с сервером.
        </p>
      </section>

      <section aria-labelledby="calls-fps">
        <h3 id="calls-fps">Частота кадров</h3>
        <div role="radiogroup" aria-labelledby="calls-fps" className="call-radios">
          {fpsChoices.map(([v, label]) => (
            <label key={v}>
              <input type="radio" name="call-fps" disabled={!opts} checked={opts?.maxFps === v} onChange={() => void save({ maxFps: v })} /> {label}
            </label>
          ))}
        </div>
        <p className="call-hint">
          Столько кадров в секунду ваше видео отправляет собеседнику и просит у него. Чем меньше кадров, тем каждый чётче: на плохой связи картинка
          меняется реже, а не рассыпается на квадраты, и разрешение сохраняется. Действует со следующего звонка и только на этом компьютере.
        </p>
      </section>

      <section aria-labelledby="calls-logs">
        <h3 id="calls-logs">Журнал звонков</h3>
        <p className="call-hint">
          Окно записывает, как прошёл каждый звонок: путь, пинг, потери, битрейт, сколько звука пришлось восстанавливать, что происходило с видео. Звук,
          изображение и адреса не записываются. Журнал хранится на этом компьютере (последние 30 звонков); файл можно отправить в тред, чтобы разобраться
          со связью.
        </p>
        {logs === null ? (
          <p>Загрузка…</p>
        ) : logs.length === 0 ? (
          <p>Звонков в журнале пока нет.</p>
        ) : (
          <>
            <ul className="call-logs">
              {logs.map((l) => (
                <li key={l.name}>
                  <span>{logEntryText(l.name, l.first, l.last)}</span>
                  <button type="button" className="btn sm ghost" onClick={() => void exportLog(l.name)}>
                    Сохранить в «Загрузки»
                  </button>
                </li>
              ))}
            </ul>
            <button type="button" className="btn sm danger" onClick={() => void deleteAll()}>
              Удалить все журналы
            </button>
          </>
        )}
      </section>

      <section aria-label="Качество связи">
        <label className="call-check-row">
          <input type="checkbox" disabled={!opts} checked={!!opts?.shareQuality} onChange={(e) => void save({ shareQuality: e.target.checked })} /> Делиться
          качеством связи с собеседником
        </label>
        <p className="call-hint">
          Во время звонка каждые 10 секунд собеседник получает ваши показатели приёма (потери, задержку, остановки видео и тип сети) по зашифрованному каналу.
          Они попадают в его журнал звонка, так что один файл рассказывает об обеих сторонах. По умолчанию выключено.
        </p>
      </section>
      {!onError && ownError && (
        <p className="form-error" role="alert">
          {ownError}
        </p>
      )}
    </div>
  );
}

/** The section's entry for the settings screen's registry. */
export const callsSection = { id: "calls", title: "Звонки", feature: "calls", Component: CallsSection };
