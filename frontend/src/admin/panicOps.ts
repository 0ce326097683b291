// The panic tab's checks and alarms: the PIN form's rules, and the two dangerous confirmations.
import { call } from "../bridge/host";
import { confirmDanger } from "../kit/confirm";
import { notify } from "../kit/notices";

/** The PIN form's refusal, or "" when the PINs may be sent. */
export function pinProblem(next: string, repeat: string): string {
  if ([...next].length < 6) return "Тревожный PIN: от 6 символов.";
  if (next !== repeat) return "PIN не совпадает.";
  return "";
}

const secret = { secretLabel: "Тревожный PIN", secretAutocomplete: "off" };

export async function panicServer(): Promise<void> {
  const done = await confirmDanger({
    title: "«Тревога: сервер»",
    consequences: [
      "Все сообщения и файлы на сервере будут безвозвратно удалены, ключ хранения заменён.",
      "Аккаунты и устройства останутся, общаться можно дальше.",
      "Копии на устройствах участников останутся на них.",
      "Резервные копии, сделанные раньше, тревогу переживают: уничтожьте их отдельно, если нужно.",
    ],
    word: "СТЕРЕТЬ СЕРВЕР",
    ...secret,
    confirmLabel: "Стереть данные сервера",
    run: (pin) => call("App", "Panic", "server", pin),
  });
  if (done) notify({ text: "Данные сервера стёрты", kind: "success" });
}

export async function panicAll(): Promise<void> {
  await confirmDanger({
    title: "«Тревога: всё»",
    consequences: [
      "Всё на сервере будет удалено, все аккаунты сброшены.",
      "Каждое устройство, вступившее с вашими ключами владельца, сотрёт свои данные, включая это. Устройства вне сети сделают это при подключении.",
      "После этого сервер придётся настраивать заново, всех приглашать снова.",
      "Резервные копии, сделанные раньше, тревогу переживают.",
    ],
    word: "СТЕРЕТЬ ВСЁ",
    ...secret,
    confirmLabel: "Стереть всё",
    run: (pin) => call("App", "Panic", "all", pin),
  });
}
