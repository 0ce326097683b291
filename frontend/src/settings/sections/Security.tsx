// "Устройства и безопасность": the device list, entering with or without the passphrase, the
// inactivity lock, read receipts, and the dangerous operations.
import { useState } from "react";
import { call } from "../../bridge/host";
import { confirmDanger } from "../../kit/confirm";
import { errorText } from "../../kit/format";
import { notify } from "../../kit/notices";
import { useStore } from "../../kit/store";
import { frameScreens } from "../../frame/screens";
import { platformStore } from "../../startup/layout";
import { Check, Choices, Group, Hint, Select } from "../fields";
import { autoLockChoices } from "../lockChoices";
import { saveSettings, settingsScreen } from "../store";
import type { SectionProps } from "../sections";
import type { AppSettings } from "../types";
import { ChangePassphraseDialog, NoPassphraseDialog } from "./PassphraseDialogs";

const onlyHere = " Только на этом устройстве.";

function entryHint(s: AppSettings, platform: string): string {
  if (s.lockMode === "none") {
    return (
      "Окно открывается сразу: пароль хранит система для вашей учётной записи на этом компьютере. Любой, кто сядет за компьютер под вашей учётной записью, увидит переписку; «Заблокировать» закрывает окно до ввода пароля." +
      onlyHere
    );
  }
  if (s.noLockAvailable) {
    return (
      "Пароль спрашивается при каждом запуске и после блокировки. Без пароля окно откроется сразу, а данные на диске останутся зашифрованными." +
      onlyHere
    );
  }
  // On Linux the passphrase is kept by the desktop keyring, which this session lacks.
  const where = platform === "linux" ? ", когда в системе есть связка ключей рабочего стола" : " в Windows и macOS";
  return "Пароль спрашивается при каждом запуске и после блокировки. Входить без пароля можно" + where + ": здесь системе негде его хранить." + onlyHere;
}

function Entry({ s }: { s: AppSettings }) {
  const platform = useStore(platformStore);
  const [asking, setAsking] = useState(false);
  const mode = s.lockMode === "none" ? "none" : "protect";
  const choose = (v: "protect" | "none") => {
    if (v === "none") {
      setAsking(true);
      return;
    }
    if (mode === "protect") return;
    call("App", "SetLockMode", "protect", "").then(
      () => notify({ text: "Окно снова спрашивает пароль при входе", kind: "success" }),
      (e) => notify({ text: errorText(e), kind: "error" }),
    );
  };
  return (
    <Group title="Вход в Velmora">
      <Choices
        label="Вход в Velmora"
        // The password-less choice is selected only once the back end reports it.
        value={mode}
        choices={[
          { value: "protect", label: "С паролем" },
          { value: "none", label: "Без пароля", disabled: !s.noLockAvailable && mode !== "none" },
        ]}
        onChoose={choose}
      />
      <Hint>{entryHint(s, platform)}</Hint>
      {asking && <NoPassphraseDialog onClose={() => setAsking(false)} />}
    </Group>
  );
}

export function wipe(): Promise<boolean> {
  return confirmDanger({
    title: "Стереть данные этого устройства?",
    consequences: [
      "С этого компьютера будут удалены история сообщений, ключи шифрования, черновики и временные копии вложений.",
      "Аккаунт, комнаты и другие ваши устройства останутся, сообщения на сервере не тронутся.",
      "Чтобы снова пользоваться Velmora здесь, понадобится новая ссылка-приглашение для устройства.",
      "Само устройство останется в списке ваших устройств: отзовите его с другого, если компьютер больше не ваш.",
      "Скачанные файлы в папке «Загрузки» не удаляются.",
    ],
    secretLabel: "Пароль этого устройства",
    confirmLabel: "Стереть данные",
    run: (pass) => call("App", "ClearLocalData", pass),
  });
}

export function SecuritySection({ status, openDevices, goTo }: SectionProps) {
  const s = useStore(settingsScreen.store).s;
  const [changing, setChanging] = useState(false);
  const admin = status.role === "owner" || status.role === "admin";
  return (
    <div className="settings-section">
      <Group title="Мои устройства">
        <Hint>Компьютеры и телефоны, подключённые к вашему аккаунту. Потерянное устройство отзовите: оно больше не войдёт.</Hint>
        {frameScreens().DevicesDialog && (
          <div>
            <button type="button" className="btn secondary" onClick={openDevices}>
              Открыть список устройств
            </button>
          </div>
        )}
      </Group>
      {s && <Entry s={s} />}
      {s && s.lockMode !== "none" && (
        <Group title="Блокировать окно без действий">
          <Select
            label="Блокировать окно без действий"
            hideLabel
            value={String(s.autoLockMinutes ?? 15)}
            options={autoLockChoices(s.autoLockMinutes).map((c) => ({ value: String(c.minutes), label: c.label }))}
            onChange={(v) => void saveSettings({ autoLockMinutes: Number(v) })}
          />
          <Hint>После блокировки ключи стираются из памяти и нужен пароль. Только на этом устройстве.</Hint>
        </Group>
      )}
      {s && (
        <Group title="Отметки о прочтении">
          <Check
            label="Сообщать другим, что их сообщения прочитаны"
            checked={s.readReceipts !== "off"}
            onChange={(v) => void saveSettings({ readReceipts: v ? "on" : "off" })}
            hint="Тогда под их сообщениями появляются две галочки ✓✓. Отметка зашифрована, сервер её не читает. Отметки других вы видите в любом случае. Общая для всех ваших устройств; чтобы сохранить, нужна связь с сервером."
          />
        </Group>
      )}
      <Group title="Опасные действия" className="settings-danger">
        <div className="settings-action">
          <div>
            <strong>Сменить пароль устройства</strong>
            <Hint>Перешифровать данные этого компьютера новым паролем.</Hint>
          </div>
          <button type="button" className="btn secondary" onClick={() => setChanging(true)}>
            Сменить пароль…
          </button>
        </div>
        <div className="settings-action">
          <div>
            <strong>Стереть данные этого устройства</strong>
            <Hint>История, ключи и черновики удаляются с компьютера. Нужен пароль.</Hint>
          </div>
          <button type="button" className="btn danger" onClick={() => void wipe()}>
            Стереть…
          </button>
        </div>
        {admin && (
          <div className="settings-action">
            <div>
              <strong>Тревожная кнопка</strong>
              <Hint>Стереть данные на сервере или везде. Находится в «Администрировании».</Hint>
            </div>
            <button type="button" className="btn secondary" onClick={() => goTo("admin")}>
              Перейти…
            </button>
          </div>
        )}
      </Group>
      {changing && <ChangePassphraseDialog onClose={() => setChanging(false)} />}
    </div>
  );
}
