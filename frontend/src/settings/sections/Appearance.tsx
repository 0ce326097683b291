// "Внешний вид": theme, density, palette and chat pattern (page preferences kept in step with
// the back end), the side of one's own messages, and the agent and phone marks with a sample.
import type { ReactNode } from "react";
import { useStore } from "../../kit/store";
import { platformStore } from "../../startup/layout";
import { isMacPlatform } from "../../kit/format";
import { Icon } from "../../kit/controls";
import type { IconName } from "../../kit/icons";
import { prefsStore } from "../../prefs/prefs";
import { setDensity as applyDensity, setPalette as applyPalette, setPattern as applyPattern, setTheme as applyTheme } from "../../prefs/apply";
import type { Density, Theme } from "../../prefs/prefs";
import { chatPatterns, markModes, palettes, sides, type MarkMode } from "../../prefs/palettes";
import { tileUrl } from "../../prefs/tile";
import { mirrorFrom } from "../../prefs/mirror";
import { Choices, Group, Hint } from "../fields";
import { ColorChoice } from "../ColorChoice";
import { saveSettings, settingsScreen } from "../store";
import type { AppSettings } from "../types";

// Each change goes its own way to the back end; the screen's record learns it too.
const setTheme = (theme: Theme) => {
  applyTheme(theme);
  settingsScreen.note({ theme });
};
const setDensity = (density: Density) => {
  applyDensity(density);
  settingsScreen.note({ density });
};
const setPalette = (palette: string) => {
  applyPalette(palette);
  settingsScreen.note({ palette });
};
const setPattern = (chatPattern: string) => {
  applyPattern(chatPattern);
  settingsScreen.note({ chatPattern });
};

const themes: { value: "system" | "light" | "dark"; label: string; icon: IconName }[] = [
  { value: "system", label: "Как в системе", icon: "monitor" },
  { value: "light", label: "Светлая", icon: "sun" },
  { value: "dark", label: "Тёмная", icon: "moon" },
];

function SampleLine({ side, mine, mark, label, children }: { side: string; mine?: boolean; mark?: string; label?: ReactNode; children: ReactNode }) {
  return (
    <div className={`line side-${side} tail${mine ? " mine" : ""}${mark ? " mark-" + mark : ""}`}>
      <div className="bubble">
        {label}
        <div className="line-text">{children}</div>
      </div>
    </div>
  );
}

function PaletteCards({ current, mySide }: { current: string; mySide: string }) {
  const other = mySide === "right" ? "left" : "right";
  return (
    <div className="palette-cards" role="radiogroup" aria-label="Расцветка">
      {palettes.map((p) => (
        <button
          key={p.key}
          type="button"
          role="radio"
          aria-checked={p.key === current}
          className={`palette-card${p.key === current ? " on" : ""}`}
          title={p.description}
          onClick={() => setPalette(p.key)}
        >
          <span className="palette-sample chat-surface" data-sample={p.key} aria-hidden="true">
            <SampleLine side={other}>Привет!</SampleLine>
            <SampleLine side={mySide} mine>
              Привет 👋
            </SampleLine>
          </span>
          <span className="palette-name">{p.name}</span>
        </button>
      ))}
    </div>
  );
}

function PatternChoices({ current, palette }: { current: string; palette: string }) {
  const own = palettes.find((p) => p.key === palette)?.motifs ?? [];
  return (
    <div className="pattern-choices" role="radiogroup" aria-label="Узор на фоне чата">
      {chatPatterns.map((pat) => {
        const motifs = pat.key === "on" ? own : pat.motifs;
        return (
          <button
            key={pat.key}
            type="button"
            role="radio"
            aria-checked={pat.key === current}
            className={`pattern-choice${pat.key === current ? " on" : ""}`}
            onClick={() => setPattern(pat.key)}
          >
            <span
              className="pattern-tile"
              aria-hidden="true"
              style={motifs.length ? ({ "--chat-tile": tileUrl(motifs) } as React.CSSProperties) : { "--chat-tile": "none" } as React.CSSProperties}
            />
            <span>{pat.name}</span>
          </button>
        );
      })}
    </div>
  );
}

function MarkGroup({ title, who, mode, color, modeField, colorField }: {
  title: string;
  who: "agent" | "phone";
  mode: MarkMode;
  color: string;
  modeField: "markAgents" | "markPhones";
  colorField: "agentColor" | "phoneColor";
}) {
  return (
    <div className="mark-group">
      <h4>{title}</h4>
      <Choices label={title} value={mode} choices={markModes.map((m) => ({ value: m.key, label: m.label }))} onChoose={(v) => void saveSettings({ [modeField]: v })} />
      {mode !== "off" && (
        <div className="settings-row">
          <span>Цвет: {title.toLocaleLowerCase("ru")}</span>
          <ColorChoice label={"Цвет: " + title.toLocaleLowerCase("ru")} who={who} value={color} onChoose={(k) => void saveSettings({ [colorField]: k })} />
        </div>
      )}
    </div>
  );
}

function MarkSample({ s }: { s: AppSettings }) {
  const m = mirrorFrom(s);
  const other = m.mySide === "right" ? "left" : "right";
  const bg = (mode: MarkMode) => mode === "both" || mode === "background";
  const name = (mode: MarkMode) => mode === "both" || mode === "name";
  return (
    <div className="mark-sample chat-surface" aria-label="Пример" role="img">
      <SampleLine
        side={other}
        mark={bg(m.markAgents) ? "agent" : undefined}
        label={<div className="author-row"><span className="author">claude</span>{name(m.markAgents) && <span className="mark-label agent">🤖 агент</span>}</div>}
      >
        Сводка за день готова.
      </SampleLine>
      <SampleLine
        side={other}
        mark={bg(m.markPhones) ? "phone" : undefined}
        label={<div className="author-row"><span className="author">maria</span>{name(m.markPhones) && <span className="mark-label phone">📱 с телефона</span>}</div>}
      >
        Уже выхожу!
      </SampleLine>
      <SampleLine side={m.mySide} mine>
        Отлично, жду.
      </SampleLine>
    </div>
  );
}

/** Windows and macOS are named where the program runs on them; elsewhere the system is not named. */
function followsText(platform: string): string {
  const named = platform === "windows" || (platform !== "" && isMacPlatform(platform));
  return "Если выбрано «Как в системе», окно следует теме " + (named ? "Windows или macOS" : "системы") + ".";
}

export function AppearanceSection() {
  const prefs = useStore(prefsStore);
  const platform = useStore(platformStore);
  const s = useStore(settingsScreen.store).s;
  const mySide = s?.mySide === "right" ? "right" : "left";
  const m = s ? mirrorFrom(s) : undefined;
  return (
    <div className="settings-section">
      <Group title="Тема">
        <Choices
          label="Тема"
          className="with-icons"
          value={prefs.theme}
          choices={themes.map((t) => ({ value: t.value, label: <><Icon name={t.icon} />{t.label}</> }))}
          onChoose={setTheme}
        />
        <Hint>
          Тема общая для ваших устройств: её же меняют телефон и <code>velmora settings</code>. {followsText(platform)}
        </Hint>
      </Group>
      <Group title="Плотность">
        <Choices
          label="Плотность"
          value={prefs.density}
          choices={[
            { value: "normal", label: "Обычная" },
            { value: "compact", label: "Компактная" },
          ]}
          onChoose={setDensity}
        />
        <Hint>Компактная плотность уменьшает отступы и кнопки. Хранится только на этом устройстве.</Hint>
      </Group>
      <Group title="Расцветка">
        <PaletteCards current={prefs.palette} mySide={mySide} />
        <Hint>Расцветка своя на каждом устройстве: на телефоне может стоять одна, на компьютере другая. Светлая или тёмная — по теме выше.</Hint>
      </Group>
      <Group title="Узор на фоне чата">
        <PatternChoices current={prefs.pattern} palette={prefs.palette} />
        <Hint>Узор тонкий и рисуется цветом расцветки, так что подходит к любой из них, к светлой и тёмной теме.</Hint>
      </Group>
      {s && m && (
        <>
          <Group title="Мои сообщения">
            <Choices label="Мои сообщения" value={mySide} choices={sides.map((x) => ({ value: x.key, label: x.label }))} onChoose={(v) => void saveSettings({ mySide: v })} />
            <Hint>
              {"Ваши сообщения со всех ваших устройств (компьютер, телефон) стоят " +
                (mySide === "right" ? "справа" : "слева") +
                ", сообщения других участников и агентов — на другой стороне."}
            </Hint>
          </Group>
          <Group title="Выделять сообщения">
            <MarkGroup title="Сообщения агентов и бота" who="agent" mode={m.markAgents} color={m.agentColor} modeField="markAgents" colorField="agentColor" />
            <MarkGroup title="Сообщения с телефона" who="phone" mode={m.markPhones} color={m.phoneColor} modeField="markPhones" colorField="phoneColor" />
            <MarkSample s={s} />
            <Hint>
              Фон — свой цвет сообщения, пометка — значок у имени, цвет — какой из них. Бот Ambrik считается агентом. Свои сообщения не перекрашиваются: отправленные с телефона получают 📱 у времени, когда пометка включена. Хранится только на этом устройстве.
            </Hint>
          </Group>
        </>
      )}
    </div>
  );
}
