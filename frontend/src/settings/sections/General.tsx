// "Общие": the sending key, the time zone others see, and the window and system behaviour kept
// by the window host.
import { useEffect, useState } from "react";
import { call, has } from "../../bridge/host";
import { windowHost, type SystemSettings } from "../../bridge/windowHost";
import { useStore } from "../../kit/store";
import { isMacPlatform, modKey } from "../../kit/format";
import { platformStore } from "../../startup/layout";
import { Check, Choices, Group, Hint, Select } from "../fields";
import { saveSettings, settingsScreen } from "../store";
import { computerZone, zoneHint, zoneModeFields, zoneOptions, type ZoneOption } from "../timeZone";
import type { AppSettings } from "../types";

function SendKey({ s, mod }: { s: AppSettings; mod: string }) {
  const key = s.sendKey === "mod-enter" ? "mod-enter" : "enter";
  const hint = key === "mod-enter" ? "Enter переносит строку, " + mod + "+Enter отправляет." : "Новая строка — Shift+Enter.";
  return (
    <Group title="Отправлять сообщение">
      <Choices
        label="Отправлять сообщение"
        value={key}
        choices={[
          { value: "enter", label: "Enter" },
          { value: "mod-enter", label: mod + "+Enter" },
        ]}
        onChoose={(v) => void saveSettings({ sendKey: v })}
      />
      <Hint>{hint + " Только на этом устройстве."}</Hint>
    </Group>
  );
}

function TimeZone({ s }: { s: AppSettings }) {
  const computer = computerZone();
  const [zones, setZones] = useState<ZoneOption[]>([]);
  const stored = s.timeZone ?? "";
  useEffect(() => {
    if (!has("App", "TimeZones")) return;
    let alive = true;
    const extra = [computer, stored].filter((z, i, a) => z && a.indexOf(z) === i);
    call("App", "TimeZones", extra).then(
      (list) => alive && setZones(zoneOptions(list)),
      () => alive && setZones([]),
    );
    return () => {
      alive = false;
    };
  }, [computer, stored]);
  const mode = s.timeZoneMode ?? "auto";
  return (
    <Group title="Часовой пояс">
      <Choices
        label="Часовой пояс"
        value={mode}
        choices={[
          { value: "auto", label: "Автоматически" },
          { value: "manual", label: "Вручную" },
          { value: "hidden", label: "Не показывать" },
        ]}
        onChoose={(v) => void saveSettings(zoneModeFields(v, s, computer))}
      />
      {mode === "manual" && zones.length > 0 && (
        <Select
          label="Часовой пояс"
          hideLabel
          value={stored}
          options={zones.map((z) => ({ value: z.id, label: z.label }))}
          onChange={(v) => void saveSettings({ timeZone: v })}
        />
      )}
      <Hint>{zoneHint(mode, computer, zones)}</Hint>
    </Group>
  );
}

function WindowGroup({ sys, error }: { sys: SystemSettings; error: string }) {
  const mac = isMacPlatform(sys.platform);
  const windows = !mac;
  const system = sys.platform === "windows" ? " Windows" : mac ? " macOS" : "";
  const save = (p: Partial<SystemSettings>) => void windowHost.saveSettings(p);
  return (
    <>
      {windows && (
        <Group title="Крестик окна">
          {sys.tray ? (
            <>
              <Choices
                label="Крестик окна"
                value={sys.closeAction ?? "ask"}
                choices={[
                  { value: "ask", label: "Спросить при первом закрытии" },
                  { value: "tray", label: "Оставлять в трее" },
                  { value: "quit", label: "Выходить из Velmora" },
                ]}
                onChoose={(v) => save({ closeAction: v })}
              />
              <Hint>
                В трее Velmora продолжает получать сообщения; окно открывается щелчком по значку у часов. «Заблокировать» и «Выйти» — в меню значка (правая кнопка мыши).
              </Hint>
            </>
          ) : (
            <Hint>Значок в трее не запустился, поэтому крестик закрывает Velmora, как обычно.</Hint>
          )}
        </Group>
      )}
      {mac && (
        <Group title="Окно">
          <Hint>
            Красная кнопка и ⌘W прячут окно, Velmora продолжает получать сообщения; окно возвращается щелчком по значку в Dock. ⌘L блокирует Velmora, ⌘Q выходит из неё.
          </Hint>
        </Group>
      )}
      <Group title="Система">
        <Check
          label="Показывать текст сообщения в системных уведомлениях"
          checked={!!sys.notifyPreview}
          onChange={(v) => save({ notifyPreview: v })}
          hint={
            "По умолчанию выключено: уведомление говорит только, кто и где написал. Включённый текст остаётся в истории уведомлений" +
            system +
            " и виден на экране блокировки."
          }
        />
        <Check
          label="Блокировать Velmora вместе с компьютером"
          checked={!!sys.lockWithOs}
          onChange={(v) => save({ lockWithOs: v })}
          hint="Когда экран блокируется, компьютер засыпает или вы переключаетесь на другого пользователя."
        />
        {(sys.tray || mac) && (
          <Check
            label={mac ? "Число непрочитанных на значке в Dock и в строке меню" : "Число непрочитанных в подсказке значка в трее"}
            checked={!!sys.badge}
            onChange={(v) => save({ badge: v })}
          />
        )}
      </Group>
      <Group title="Файлы из других программ">
        {sys.hasSendTo && (
          <Check label="Velmora в меню «Отправить» Проводника" checked={!!sys.sendTo} onChange={(v) => save({ sendTo: v })} />
        )}
        <Hint>
          {(sys.hasSendTo
            ? "Файлы можно отправить в Velmora из Проводника (правая кнопка → «Отправить») или перетащить на значок Velmora."
            : "Файлы можно перетащить на значок Velmora.") +
            " Velmora спросит, в какую комнату; файлы встанут в поле ввода, отправляете вы сами." +
            " Файлы, скопированные в файловом менеджере (Ctrl+C), вставляются в поле ввода комнаты через Ctrl+V."}
        </Hint>
      </Group>
      <Group title="Ссылки и клавиши">
        <Hint>
          {sys.scheme
            ? "Ссылки velmora:// (приглашения, комнаты, сообщения) открываются в Velmora. Ссылку на сообщение можно скопировать в его меню."
            : "Ссылки velmora:// в этой сборке не зарегистрированы в системе: приглашение можно вставить в Velmora вручную."}
        </Hint>
        <div>
          <button type="button" className="btn secondary" onClick={() => windowHost.dispatch("shortcuts")}>
            Сочетания клавиш…
          </button>
        </div>
      </Group>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </>
  );
}

export function GeneralSection() {
  const s = useStore(settingsScreen.store).s;
  const host = useStore(windowHost.state);
  const mod = modKey(useStore(platformStore) || host.settings?.platform);
  useEffect(() => {
    void windowHost.loadSettings();
  }, []);
  return (
    <div className="settings-section">
      {s && <SendKey s={s} mod={mod} />}
      {s?.timeZoneShared && <TimeZone s={s} />}
      {host.settings && <WindowGroup sys={host.settings} error={host.error} />}
    </div>
  );
}
