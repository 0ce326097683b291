import { renderToStaticMarkup } from "react-dom/server";
import { afterEach, describe, expect, it } from "vitest";
import { mockApp } from "../testing/mockApp";
import { voice } from "./store";
import { VoiceSection, voiceSection } from "./VoiceSection";

const settings = { transcribe: "auto", keySet: true, keyHint: "…k3y9", model: "gemini-flash-latest", allowOthers: false, speed: 1.5 };

afterEach(() => voice.state.set((s) => ({ ...s, settings: null })));

describe("voice settings section", () => {
  it("is listed only when the program transcribes, and says when voice is not there yet", () => {
    mockApp({});
    expect(voiceSection.shown()).toBe(false);
    expect(renderToStaticMarkup(<VoiceSection />)).toContain("Голосовые сообщения появятся после обновления Velmora.");
    mockApp({ Transcribe: () => null });
    expect(voiceSection).toMatchObject({ id: "voice", label: "Голосовые и расшифровка", icon: "mic" });
    expect(voiceSection.shown()).toBe(true);
  });

  it("shows the stored key by its hint, the chosen mode, the others' switch and the speed", () => {
    mockApp({ Transcribe: () => null, VoiceSettings: () => settings, ServerTranscription: () => null });
    voice.state.set((s) => ({ ...s, settings }));
    const html = renderToStaticMarkup(<VoiceSection />);
    expect(html).toContain("Сохранён ключ …k3y9 — только на этом компьютере.");
    expect(html).toContain("Заменить");
    expect(html).toMatch(/checked=""[^>]*\/?>\s*Автоматически/);
    expect(html).toMatch(/type="checkbox"(?![^>]*checked)[^>]*\/?> Разрешать другим/);
    expect(html).toMatch(/checked=""[^>]*\/?> 1,5×/);
    expect(html).toContain("голосовые расшифровывает сервер");
  });

  it("asks for a key when none is stored", () => {
    mockApp({ Transcribe: () => null, VoiceSettings: () => settings });
    voice.state.set((s) => ({ ...s, settings: { ...settings, keySet: false, keyHint: undefined } }));
    const html = renderToStaticMarkup(<VoiceSection />);
    expect(html).toContain('type="password"');
    expect(html).not.toContain("Сохранён ключ");
    expect(html).not.toContain("голосовые расшифровывает сервер");
  });
});
