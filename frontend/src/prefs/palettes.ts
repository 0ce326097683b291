// The colour palettes, chat-background patterns and the agent and phone accents.

export interface WindowColors {
  bg?: string;
  surface?: string;
  surface2?: string;
  border?: string;
  accent?: string;
  accentSoft?: string;
  own?: string;
  infoSoft?: string;
  selected?: string;
}

export interface ChatColors {
  bgTop: string;
  bgBottom: string;
  pattern: string;
  own: string;
  ownEnd: string;
  onOwn: string;
  other: string;
  onOther: string;
  chip: string;
  onChip: string;
  bar: string;
  agent: string;
  agentMark: string;
  phone: string;
  phoneMark: string;
  shadow: boolean;
}

export interface Palette {
  key: string;
  name: string;
  description: string;
  motifs: string[];
  light: WindowColors;
  dark: WindowColors;
  lightChat: ChatColors;
  darkChat: ChatColors;
}

export const palettes: Palette[] = [
  {
    key: "velmora",
    name: "Вельморская",
    description: "Сине-серая, как окно на компьютере. Узор: голуби, перья, письма.",
    motifs: ["dove", "feather", "envelope", "heart", "plane", "branch", "cloud", "star"],
    light: {},
    dark: {},
    lightChat: {
      bgTop: "#dde6f0", bgBottom: "#c8d5e5", pattern: "#3f5a8c1f",
      own: "#5574ad", ownEnd: "#3f5a8c", onOwn: "#ffffff", other: "#ffffff", onOther: "#1b2130",
      chip: "#3f5a8c59", onChip: "#ffffff", bar: "#fffffff2",
      agent: "#d9f2e7", agentMark: "#1d7a5f", phone: "#ebe2fb", phoneMark: "#6a43c0", shadow: true,
    },
    darkChat: {
      bgTop: "#141b25", bgBottom: "#0d1219", pattern: "#8aa2d61c",
      // White on either end of the own bubble reads at 4.5:1 or better.
      own: "#5874b0", ownEnd: "#445f99", onOwn: "#ffffff", other: "#222a36", onOther: "#e4e7ee",
      chip: "#00000066", onChip: "#e4e7ee", bar: "#1c2028f2",
      agent: "#1b3a31", agentMark: "#5cc9aa", phone: "#302749", phoneMark: "#b9a2f7", shadow: false,
    },
  },
  {
    key: "lavender",
    name: "Лаванда",
    description: "Фиолетовая с переходом в синий. Узор: звёзды, луна, планеты.",
    motifs: ["star", "sparkle", "moon", "planet", "cloud", "heart", "note"],
    light: {
      bg: "#f7f5fb", surface: "#ffffff", surface2: "#f1edf8", border: "#e0d9ee",
      accent: "#6a45c2", accentSoft: "#ece5fa", own: "#ede6fb", infoSoft: "#ebe8f8", selected: "#e4dbf6",
    },
    dark: {
      bg: "#17151f", surface: "#1f1c29", surface2: "#272335", border: "#332e44",
      accent: "#b39cf5", accentSoft: "#2e2748", own: "#2a2440", infoSoft: "#242238", selected: "#332a52",
    },
    lightChat: {
      bgTop: "#e6def6", bgBottom: "#d3dcf4", pattern: "#6a45c21c",
      own: "#7a57cf", ownEnd: "#5b4fc0", onOwn: "#ffffff", other: "#ffffff", onOther: "#1f1a2e",
      chip: "#6a45c259", onChip: "#ffffff", bar: "#fffffff2",
      agent: "#d9f2e7", agentMark: "#1d7a5f", phone: "#dde9fb", phoneMark: "#2b60ae", shadow: true,
    },
    darkChat: {
      bgTop: "#1a1628", bgBottom: "#10131f", pattern: "#b39cf51c",
      own: "#7356c4", ownEnd: "#5449a8", onOwn: "#ffffff", other: "#262236", onOther: "#e6e2f0",
      chip: "#00000066", onChip: "#e6e2f0", bar: "#1f1c29f2",
      agent: "#1b3a31", agentMark: "#5cc9aa", phone: "#1b2d47", phoneMark: "#8ab4f0", shadow: false,
    },
  },
  {
    key: "forest",
    name: "Лес",
    description: "Зелёная, спокойная. Узор: листья, ели, грибы, цветы.",
    motifs: ["leaf", "pine", "mushroom", "flower", "branch", "dove", "cloud"],
    light: {
      bg: "#f4f7f5", surface: "#ffffff", surface2: "#edf2ee", border: "#d7e2da",
      accent: "#2b7656", accentSoft: "#dff0e6", own: "#e3f1e8", infoSoft: "#e4efe9", selected: "#d5e9dc",
    },
    dark: {
      bg: "#131917", surface: "#1a211e", surface2: "#212a26", border: "#2c3833",
      accent: "#72c9a0", accentSoft: "#1e3a2e", own: "#1f3229", infoSoft: "#1c2b25", selected: "#233f32",
    },
    lightChat: {
      bgTop: "#dfece2", bgBottom: "#c9dccf", pattern: "#2b76561f",
      // White on either end of the own bubble reads at 4.5:1 or better.
      own: "#33805e", ownEnd: "#2b7656", onOwn: "#ffffff", other: "#ffffff", onOther: "#17241d",
      chip: "#2b765659", onChip: "#ffffff", bar: "#fffffff2",
      agent: "#dde9fb", agentMark: "#2b60ae", phone: "#ebe2fb", phoneMark: "#6a43c0", shadow: true,
    },
    darkChat: {
      bgTop: "#122019", bgBottom: "#0b1410", pattern: "#72c9a01c",
      own: "#347a5c", ownEnd: "#28634a", onOwn: "#ffffff", other: "#1f2a25", onOther: "#e2ebe6",
      chip: "#00000066", onChip: "#e2ebe6", bar: "#1a211ef2",
      agent: "#1b2d47", agentMark: "#8ab4f0", phone: "#302749", phoneMark: "#b9a2f7", shadow: false,
    },
  },
  {
    key: "sunset",
    name: "Закат",
    description: "Тёплая, от оранжевого к коралловому. Узор: солнце, волны, ракушки.",
    motifs: ["sun", "wave", "shell", "fish", "sparkle", "cloud"],
    light: {
      bg: "#fbf6f3", surface: "#ffffff", surface2: "#f7eee9", border: "#eddcd3",
      accent: "#b34a26", accentSoft: "#fbe5da", own: "#fbe8de", infoSoft: "#f6ebe6", selected: "#f6dccf",
    },
    dark: {
      bg: "#1c1614", surface: "#241c19", surface2: "#2d2420", border: "#3b2f2a",
      accent: "#f29a72", accentSoft: "#43281d", own: "#3a261e", infoSoft: "#2f231e", selected: "#4a2d21",
    },
    lightChat: {
      bgTop: "#f8e2d3", bgBottom: "#f2cdc4", pattern: "#b34a261c",
      // White on either end of the own bubble reads at 4.5:1 or better.
      own: "#bb5432", ownEnd: "#b8474f", onOwn: "#ffffff", other: "#ffffff", onOther: "#2a1c17",
      chip: "#b34a2659", onChip: "#ffffff", bar: "#fffffff2",
      agent: "#d9f2e7", agentMark: "#1d7a5f", phone: "#ebe2fb", phoneMark: "#6a43c0", shadow: true,
    },
    darkChat: {
      bgTop: "#261915", bgBottom: "#160f10", pattern: "#f29a721c",
      own: "#b5573a", ownEnd: "#9a4049", onOwn: "#ffffff", other: "#2e2421", onOther: "#f0e6e2",
      chip: "#00000066", onChip: "#f0e6e2", bar: "#241c19f2",
      agent: "#1b3a31", agentMark: "#5cc9aa", phone: "#302749", phoneMark: "#b9a2f7", shadow: false,
    },
  },
];

export const paletteKeys = palettes.map((p) => p.key);

export interface ChatPattern {
  key: string;
  name: string;
  motifs: string[];
}

export const chatPatterns: ChatPattern[] = [
  { key: "on", name: "Как в расцветке", motifs: [] },
  { key: "doves", name: "Бумажные голуби", motifs: ["origami", "crane", "plane", "feather", "sparkle"] },
  { key: "mail", name: "Конверты и марки", motifs: ["envelope", "stamp", "postmark", "sealed", "heart"] },
  { key: "post", name: "Почтальон", motifs: ["cap", "bag", "mailbox", "envelope", "stamp"] },
  { key: "rain", name: "Дождь", motifs: ["drop", "rain", "umbrella", "raincloud", "ripple"] },
  { key: "night", name: "Звёзды и луна", motifs: ["star", "moon", "lantern", "twinkle", "sparkle", "cloud"] },
  { key: "roofs", name: "Крыши", motifs: ["house", "roofs", "antenna", "origami", "sunset"] },
  { key: "off", name: "Без узора", motifs: [] },
];

export const patternKeys = chatPatterns.map((p) => p.key);

export interface Accent {
  key: string;
  name: string;
  light?: [string, string];
  dark?: [string, string];
}

export const accents: Accent[] = [
  { key: "auto", name: "Как в расцветке" },
  { key: "mint", name: "Мята", light: ["#d9f2e7", "#1a6e57"], dark: ["#1b3a31", "#5cc9aa"] },
  { key: "sky", name: "Небо", light: ["#dde9fb", "#2b60ae"], dark: ["#1b2d47", "#8ab4f0"] },
  { key: "lilac", name: "Сирень", light: ["#ebe2fb", "#6a43c0"], dark: ["#302749", "#b9a2f7"] },
  { key: "rose", name: "Роза", light: ["#fbe1ed", "#b0386f"], dark: ["#40233a", "#f28cb9"] },
  { key: "amber", name: "Янтарь", light: ["#faefcc", "#80570a"], dark: ["#3a2f14", "#e8bd55"] },
  { key: "peach", name: "Персик", light: ["#fde3d5", "#b04418"], dark: ["#432a1f", "#f4a27c"] },
  { key: "graphite", name: "Графит", light: ["#e6e9ee", "#4a5568"], dark: ["#2b3039", "#b6bfcc"] },
];

export const accentKeys = accents.map((a) => a.key);

export type MarkMode = "both" | "background" | "name" | "off";

export const markModes: { key: MarkMode; label: string }[] = [
  { key: "both", label: "Фон и пометка" },
  { key: "background", label: "Только фон" },
  { key: "name", label: "Только пометка" },
  { key: "off", label: "Не выделять" },
];

export const sides = [
  { key: "left", label: "Слева" },
  { key: "right", label: "Справа" },
] as const;
