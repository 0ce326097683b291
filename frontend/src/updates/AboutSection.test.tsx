import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { AboutView, roleText, serverLine } from "./AboutSection";
import { createUpdateStore, type UpdateState } from "./store";

const status = { username: "alex", role: "owner", deviceId: 7, online: true, server: "chat.example.org", serverVersion: "v1.2.0" };
const base: UpdateState = { info: null, checking: false, installing: false, done: 0, total: 0, error: "" };
const info = { enabled: true, current: "v0.4.28", available: false };
const render = (st: Partial<UpdateState>) => renderToStaticMarkup(<AboutView status={status} st={{ ...base, ...st }} store={createUpdateStore()} />);

describe("about section", () => {
  it("lists the version, server, account and device", () => {
    const html = render({ info });
    expect(html).toContain("<dt>Версия</dt><dd>Velmora v0.4.28</dd>");
    expect(html).toContain("<dd>chat.example.org · v1.2.0</dd>");
    expect(html).toContain("<dd>alex · владелец</dd>");
    expect(html).toContain("<dd>№ 7</dd>");
    expect(html).toContain("Закрытый мессенджер со сквозным шифрованием.");
    expect(render({ info: { ...info, current: "0.4.28" } })).toContain("<dd>Velmora 0.4.0</dd>");
    expect(render({})).not.toContain("Обновление");
  });

  it("names the server's version, or why there is none", () => {
    const cases: [object, string][] = [
      [{ serverVersion: "v1.2.0", online: true }, "s · v1.2.0"],
      [{ serverOutdated: true, online: true }, "s · версия не сообщается: сервер не обновлён"],
      [{ online: true }, "s · —"],
      [{ online: false }, "s · нет связи"],
    ];
    for (const [s, want] of cases) expect(serverLine({ server: "s", ...s })).toBe(want);
    expect(["owner", "admin", "member", "agent", "guest"].map(roleText)).toEqual(["владелец", "администратор", "участник", "агент", "guest"]);
  });

  it("shows one update state in its order of precedence", () => {
    const offer = { ...info, available: true, version: "v0.4.29", size: 1572864, notes: "Исправления" };
    const cases: [Partial<UpdateState>, string, string[]][] = [
      [{ info: { ...offer, enabled: false, reason: "Это сборка для разработки: она не обновляется сама.", ready: "v0.4.29" } }, "Это сборка для разработки: она не обновляется сама.", ["Перезапустить", "Установить"]],
      [{ info: { ...offer, ready: "v0.4.29" }, installing: true }, "Velmora v0.4.29 установлена. Новая версия запустится после перезапуска.", ["Загрузка Velmora", "Установить"]],
      [{ info: offer, installing: true, done: 524288, total: 1572864 }, "Загрузка Velmora v0.4.29: 33%", ["Доступна Velmora"]],
      [{ info: offer, installing: true, done: 10, total: 0 }, "Загрузка Velmora v0.4.29: 0%", []],
      [{ info: offer }, "Доступна Velmora v0.4.29, 1.5 МБ.", ["Проверить обновления"]],
      [{ info: { ...offer, size: undefined, notes: undefined } }, "Доступна Velmora v0.4.29.", []],
      [{ info }, "Новая версия приходит с вашего сервера, подписанная ключом владельца.", ["Проверка"]],
    ];
    for (const [st, want, absent] of cases) {
      const html = render(st);
      expect(html, want).toContain(want);
      for (const a of absent) expect(html, want).not.toContain(a);
    }
    expect(render({ info: offer, installing: true, done: 524288, total: 1572864 })).toMatch(/<progress[^>]*max="100"[^>]*value="33"[^>]*aria-label="Загрузка обновления"/);
    expect(render({ info: offer })).toContain('class="update-notes">Исправления</p>');
  });

  it("disables the check with a spinner while it runs, and shows the error line", () => {
    const html = render({ info, checking: true, error: "сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже" });
    expect(html).toMatch(/<button[^>]*disabled=""[^>]*><span class="spinner" role="status" aria-label="Проверка" style="width:14px;height:14px"><\/span>Проверить обновления/);
    expect(html).toContain('role="alert">сервер обновлений не отвечает или на нём ещё нет выпуска, попробуйте позже</p>');
  });
});
