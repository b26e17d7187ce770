// The words the page uses for this computer's own things, by the platform the program reports.
import { transport, type NativeInfo } from "./transport";

export interface PlatformWords {
  fileManager: string;
  thisComputer: string;
  bin: string;
  browseTitle: string;
  computer: string;
  shortcut: string;
  shortcutShift: string;
  systemName: string;
}

const WORDS: Record<NativeInfo["platform"], PlatformWords> = {
  windows: {
    fileManager: "File Explorer",
    thisComputer: "this PC",
    bin: "Recycle Bin",
    browseTitle: "Browse & map",
    computer: "PC",
    shortcut: "Ctrl+",
    shortcutShift: "Ctrl+Shift+",
    systemName: "Windows",
  },
  mac: {
    fileManager: "Finder",
    thisComputer: "this Mac",
    bin: "Trash",
    browseTitle: "Browse, map & touch up",
    computer: "Mac",
    shortcut: "⌘",
    shortcutShift: "⇧⌘",
    systemName: "macOS",
  },
  linux: {
    fileManager: "Files",
    thisComputer: "this computer",
    bin: "Trash",
    browseTitle: "Browse & map",
    computer: "computer",
    shortcut: "Ctrl+",
    shortcutShift: "Ctrl+Shift+",
    systemName: "Linux",
  },
};

export function wordsFor(platform: NativeInfo["platform"]): PlatformWords {
  return WORDS[platform];
}

export function words(): PlatformWords {
  return WORDS[transport().native.platform];
}

export function platform(): NativeInfo["platform"] {
  return transport().native.platform;
}
