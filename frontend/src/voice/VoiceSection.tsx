// The settings section "Голосовые и расшифровка": the transcription mode, the user's own Gemini
// key and model, whether others may transcribe one's voice messages, and the playback speed.
// Every change saves the whole settings record. The settings screen lists it through
// `voiceSection`; it reports saving through the screen's saved mark and error line.
import { useEffect, useState } from "react";
import { call, has, openExternal } from "../bridge/host";
import { errorText } from "../kit/format";
import { useStore } from "../kit/store";
import { voice, type VoiceSettings } from "./store";
import { SPEEDS, speedText } from "./timeText";

export interface SectionProps {
  /** The screen's saved mark (shown 1.5 s) and error line; the section shows its own without them. */
  onSaved?: () => void;
  onError?: (text: string) => void;
}

/** The section's entry for the settings screen's registry. */
export const voiceSection = {
  id: "voice",
  label: "Голосовые и расшифровка",
  icon: "mic" as const,
  shown: () => has("App", "Transcribe"),
  Screen: VoiceSection,
};

const modes: [string, string][] = [["off", "Выключена"], ["manual", "Вручную"], ["auto", "Автоматически"]];
const STUDIO = "https://aistudio.google.com/apikey";

export function VoiceSection({ onSaved, onError }: SectionProps) {
  useEffect(() => voice.start(), []);
  const settings = useStore(voice.state).settings;
  const [loaded, setLoaded] = useState<"wait" | "ok" | "failed">(settings ? "ok" : has("App", "VoiceSettings") ? "wait" : "failed");
  const [mark, setMark] = useState("");
  const [err, setErr] = useState("");
  const [key, setKey] = useState("");
  const [replacing, setReplacing] = useState(false);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState("");
  const [model, setModel] = useState(settings?.model ?? "");

  useEffect(() => {
    if (settings) {
      setLoaded("ok");
      return;
    }
    if (!has("App", "VoiceSettings")) {
      setLoaded("failed");
      return;
    }
    let live = true;
    call<VoiceSettings>("App", "VoiceSettings").then(
      (v) => {
        if (!live) return;
        if (v && typeof v === "object") voice.state.set((s) => ({ ...s, settings: v }));
        else setLoaded("failed");
      },
      () => live && setLoaded("failed"),
    );
    return () => void (live = false);
  }, [settings]);

  useEffect(() => {
    if (settings) setModel(settings.model);
  }, [settings?.model]); // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!mark) return;
    const t = setTimeout(() => setMark(""), 1500);
    return () => clearTimeout(t);
  }, [mark]);

  const saved = () => {
    setErr("");
    if (onSaved) onSaved();
    else setMark("Сохранено");
  };
  const failed = (e: unknown) => {
    const t = errorText(e);
    if (onError) onError(t);
    else setErr(t);
  };

  if (!settings) return <div className="voice-section">{loaded === "failed" ? <p>Голосовые сообщения появятся после обновления Velmora.</p> : <p className="muted">Загрузка…</p>}</div>;

  const save = (change: Partial<VoiceSettings>) => voice.saveSettings({ ...settings, ...change }).then(saved, failed);
  const saveKey = () => {
    const k = key.trim();
    if (!k) return;
    call("App", "SetGeminiKey", k).then(
      () => {
        setKey("");
        setReplacing(false);
        saved();
        void voice.reload();
      },
      failed,
    );
  };
  const test = () => {
    setTesting(true);
    setTested("");
    call("App", "TestGeminiKey", key.trim())
      .then(() => setTested("Ключ работает"), failed)
      .finally(() => setTesting(false));
  };
  const showStored = settings.keySet && !replacing;

  return (
    <div className="voice-section">
      {err && <p className="form-error" role="alert">{err}</p>}
      {mark && <p className="saved-mark" role="status">{mark}</p>}
      <section className="group">
        <h3>Расшифровка голосовых</h3>
        <div role="radiogroup" aria-label="Расшифровка голосовых">
          {modes.map(([v, label]) => (
            <label key={v} className="check">
              <input type="radio" name="voice-mode" checked={(modes.some(([m]) => m === settings.transcribe) ? settings.transcribe : "manual") === v} onChange={() => void save({ transcribe: v })} />
              {" " + label}
            </label>
          ))}
        </div>
        <p className="muted">
          Вручную — через меню сообщения. Автоматически — свои голосовые сразу после отправки, чужие — если автор не прислал расшифровку за 15
          секунд. В чате всегда сначала видно голосовое, текст открывается по «Показать расшифровку».
        </p>
        {has("App", "ServerTranscription") && (
          <p className="muted">
            В комнатах с расшифровкой на сервере (её включает в карточке комнаты тот, кто комнатой управляет) голосовые расшифровывает сервер в
            любом режиме, без ключа.
          </p>
        )}
        <p className="warning-note">
          Звук уходит на расшифровку в Google, сервер его не видит. Текст получают все участники комнаты и агент в ней, зашифрованным, как любое
          сообщение.
        </p>
      </section>
      <section className="group">
        <h3>Ключ Gemini API</h3>
        {showStored ? (
          <>
            <p>{"Сохранён ключ " + (settings.keyHint || "…") + " — только на этом компьютере."}</p>
            <div className="row-buttons">
              <button type="button" className="btn secondary sm" disabled={testing} onClick={test}>{testing ? "Проверяю…" : "Проверить"}</button>
              <button type="button" className="btn secondary sm" onClick={() => setReplacing(true)}>Заменить</button>
              <button type="button" className="btn ghost sm" onClick={() => void call("App", "SetGeminiKey", "").then(() => {
                saved();
                void voice.reload();
              }, failed)}>Удалить</button>
            </div>
          </>
        ) : (
          <>
            <label className="field">
              <span>Ключ Gemini API</span>
              <input
                type="password"
                autoComplete="off"
                value={key}
                placeholder="AIza… или AQ.…"
                onChange={(e) => setKey(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    e.preventDefault();
                    saveKey();
                  }
                }}
              />
            </label>
            <div className="row-buttons">
              <button type="button" className="btn secondary sm" disabled={testing || (!key.trim() && !settings.keySet)} onClick={test}>{testing ? "Проверяю…" : "Проверить"}</button>
              <button type="button" className="btn primary sm" disabled={!key.trim()} onClick={saveKey}>Сохранить</button>
              {replacing && <button type="button" className="btn ghost sm" onClick={() => { setReplacing(false); setKey(""); }}>Отмена</button>}
            </div>
          </>
        )}
        {tested && <p className="result" role="status">{tested}</p>}
        <p className="muted">
          Ключ делается в Google AI Studio{" "}
          <button type="button" className="btn ghost sm" onClick={() => openExternal(STUDIO)}>Открыть страницу ключей</button>. Он хранится
          зашифрованным вместе с аккаунтом на этом компьютере, на сервер не уходит; на телефоне его нужно ввести заново.
        </p>
        <label className="field">
          <span>Модель</span>
          <input
            value={model}
            onChange={(e) => setModel(e.target.value)}
            onBlur={() => {
              if (model.trim() !== settings.model) void save({ model: model.trim() });
            }}
          />
        </label>
      </section>
      <section className="group">
        <h3>Мои голосовые</h3>
        <label className="check">
          <input type="checkbox" checked={settings.allowOthers} onChange={(e) => void save({ allowOthers: e.target.checked })} />
          {" Разрешать другим расшифровывать мои голосовые"}
        </label>
        <p className="muted">
          Если выключить, в новые голосовые попадёт просьба их не расшифровывать, и приложения других людей не предложат «Расшифровать». Это
          просьба, а не замок.
        </p>
      </section>
      <section className="group">
        <h3>Скорость воспроизведения</h3>
        <div role="radiogroup" aria-label="Скорость воспроизведения">
          {SPEEDS.map((s) => (
            <label key={s} className="check">
              <input type="radio" name="voice-speed" checked={settings.speed === s} onChange={() => void save({ speed: s })} />
              {" " + speedText(s)}
            </label>
          ))}
        </div>
        <p className="muted">Её же меняет кнопка скорости в голосовом.</p>
      </section>
    </div>
  );
}
