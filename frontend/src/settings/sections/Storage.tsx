// "Данные и хранилище": where the history lives, and the media cache with automatic loading, photo
// compression, link previews, the cache's contents and its limits.
import { useEffect, useRef, useState } from "react";
import { has } from "../../bridge/host";
import { confirm } from "../../kit/confirm";
import { errorText } from "../../kit/format";
import { useStore } from "../../kit/store";
import { media, type MediaSettings } from "../../media/store";
import { Check, Choices, Group, Hint, Select } from "../fields";
import { cacheTotal, clearedLine, kindRows, roomRows, type CacheRow, type CacheStats } from "../storage";

const autoloadHints: Record<string, string> = {
  off: "Ничего не загружается само: оригинал приходит, только когда вы его открываете. Миниатюры фото приходят внутри сообщения и видны всегда.",
  small: "Фото и аудио до 5 МБ загружаются, когда появляются на экране. Видео и большие файлы — по нажатию.",
  all: "Фото, видео и аудио до 50 МБ загружаются, когда появляются на экране. Остальное — по нажатию.",
};

const compressHints: Record<string, string> = {
  off: "Фото уходят как есть, в полном размере и с данными EXIF (камера, иногда место съёмки).",
  balanced:
    "Фото больше 2560 точек по длинной стороне уменьшаются, тяжёлые пережимаются в JPEG, EXIF удаляется; длинные снимки экрана остаются читаемыми.",
  strong: "Фото уменьшаются до 1600 точек и сжимаются сильнее; мелкий текст на снимках экрана может пострадать.",
};

const ages = [
  { value: "7", label: "Неделя" },
  { value: "30", label: "Месяц" },
  { value: "90", label: "Три месяца" },
  { value: "365", label: "Год" },
  { value: "0", label: "Не удалять" },
];

const limits = [
  { value: "512", label: "512 МБ" },
  { value: "1024", label: "1 ГБ" },
  { value: "2048", label: "2 ГБ" },
  { value: "5120", label: "5 ГБ" },
  { value: "10240", label: "10 ГБ" },
  { value: "0", label: "Без предела" },
];

function History() {
  return (
    <Group title="История на этом устройстве">
      <Hint>
        Вся история, которую получило это устройство, лежит в зашифрованной базе вместе с поисковым индексом и открывается
        только паролем этого устройства. Сообщения, которых устройство не получало, заново не загружаются. Сообщения
        исчезающих комнат удаляются и здесь, когда истекает их срок. Пока окно открыто, консольная команда «velmora» с этой
        учётной записью не запустится.
      </Hint>
    </Group>
  );
}

function MediaPart({ settings }: { settings: MediaSettings }) {
  const store = media();
  const [stats, setStats] = useState<CacheStats | null>(null);
  const [clearing, setClearing] = useState(false);
  const [status, setStatus] = useState("");
  const [failure, setFailure] = useState("");
  const alive = useRef(true);
  const reloadTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  const loadStats = () =>
    store.cacheStats<CacheStats>().then(
      (s) => alive.current && setStats(s && typeof s === "object" ? s : null),
      () => alive.current && setStats(null),
    );
  useEffect(() => {
    alive.current = true;
    void loadStats();
    return () => {
      alive.current = false;
      clearTimeout(reloadTimer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const save = async (change: Partial<MediaSettings>, reloadStats = false) => {
    const next = { ...settings, ...change };
    try {
      await store.saveSettings(next);
      store.settings.set(next);
      setFailure("");
      if (reloadStats) {
        clearTimeout(reloadTimer.current);
        reloadTimer.current = setTimeout(() => void loadStats(), 300);
      }
    } catch (e) {
      setFailure(errorText(e));
    }
  };

  const clear = async (row: CacheRow | null) => {
    if (!row) {
      const yes = await confirm({
        title: "Очистить кэш медиа?",
        message:
          "Фото, видео и аудио удалятся с этого устройства. Сообщения останутся; файлы, которые ещё есть на сервере, можно будет загрузить снова. Сохранённое в «Загрузки/Velmora» не трогается.",
        confirmLabel: "Очистить",
        danger: true,
      });
      if (!yes) return;
    }
    setClearing(true);
    try {
      const freed = await store.clearCache(row?.room ?? 0, row?.kind ?? "");
      setStatus(clearedLine(row ? row.label : "Весь кэш", freed));
      setFailure("");
    } catch (e) {
      setFailure(errorText(e));
    } finally {
      setClearing(false);
      void loadStats();
    }
  };

  const autoload = settings.autoload;
  return (
    <>
      <Group title="Автозагрузка медиа">
        <Choices
          label="Автозагрузка медиа"
          value={autoload}
          choices={[
            { value: "off", label: "Экономия трафика" },
            { value: "small", label: "Небольшие" },
            { value: "all", label: "Все медиа" },
          ]}
          onChoose={(v) => void save({ autoload: v })}
        />
        {autoloadHints[autoload] && <Hint>{autoloadHints[autoload]}</Hint>}
      </Group>
      {typeof settings.compress === "string" && (
        <Group title="Сжатие фото при отправке">
          <Choices
            label="Сжатие фото при отправке"
            value={settings.compress}
            choices={[
              { value: "off", label: "Без сжатия" },
              { value: "balanced", label: "Обычное" },
              { value: "strong", label: "Сильное" },
            ]}
            onChoose={(v) => void save({ compress: v })}
          />
          {compressHints[settings.compress] && <Hint>{compressHints[settings.compress]}</Hint>}
          <Hint>Картинки с прозрачностью и GIF не сжимаются никогда. Чтобы отправить оригинал, снимите «Сжать фото» над списком файлов перед отправкой.</Hint>
        </Group>
      )}
      <Group title="Предпросмотр ссылок">
        <Check
          label="Показывать заголовок и описание страницы под ссылкой"
          checked={!!settings.linkPreview}
          onChange={(v) => void save({ linkPreview: v })}
          hint="Окно тогда само обращается к сайту, и сайт видит ваш IP-адрес. Пока выключено, ничего не запрашивается. Адреса в локальной сети не загружаются никогда."
        />
      </Group>
      <Group title="Кэш медиа" className="cache-group">
        {stats && (
          <>
            <p className="cache-total">
              <strong>{cacheTotal(stats).total}</strong>
              {cacheTotal(stats).rest}
            </p>
            {kindRows(stats).map((r) => (
              <div key={r.kind} className="cache-row">
                <span>{r.label}</span>
                <span className="cache-size">{cacheTotal({ total: r.bytes, files: 0 }).total}</span>
                <button type="button" className="btn sm ghost" disabled={clearing} onClick={() => void clear(r)}>
                  Очистить
                </button>
              </div>
            ))}
            {roomRows(stats).length > 0 && (
              <>
                <h4>По комнатам</h4>
                {roomRows(stats).map((r) => (
                  <div key={r.room} className="cache-row">
                    <span>{`${r.label}: ${cacheTotal({ total: r.bytes, files: 0 }).total}`}</span>
                    <button type="button" className="btn sm ghost" disabled={clearing} onClick={() => void clear(r)}>
                      Очистить
                    </button>
                  </div>
                ))}
              </>
            )}
          </>
        )}
        <button type="button" className="btn danger" disabled={clearing || !stats || stats.total === 0} onClick={() => void clear(null)}>
          Очистить весь кэш
        </button>
        <Select
          label="Удалять неоткрытое дольше"
          value={String(settings.maxAgeDays)}
          options={ages}
          onChange={(v) => void save({ maxAgeDays: Number(v) }, true)}
        />
        <Select
          label="Предел размера"
          value={String(settings.maxMB)}
          options={limits}
          onChange={(v) => void save({ maxMB: Number(v) }, true)}
        />
        <Hint>
          Кэш зашифрован и лежит рядом с учётной записью. Файлы, сохранённые в «Загрузки/Velmora», очистка никогда не удаляет.
          Медиа исчезающих сообщений удаляются вместе с ними.
        </Hint>
        {failure && (
          <p className="form-error" role="alert">
            {failure}
          </p>
        )}
        {status && (
          <p className="settings-status" role="status">
            {status}
          </p>
        )}
      </Group>
    </>
  );
}

export function StorageSection() {
  const settings = useStore(media().settings);
  useEffect(() => {
    if (!has("App", "MediaSettings")) return;
    media()
      .loadSettings()
      .catch(() => {});
  }, []);
  const showMedia = has("App", "Thumb") && !!settings;
  return (
    <div className="settings-section">
      <History />
      {showMedia && <MediaPart settings={settings} />}
    </div>
  );
}
