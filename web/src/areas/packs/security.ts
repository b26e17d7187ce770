// A shoot's security settings with its level's defaults filled in: what the phones enforce.

export type SecurityLevel = "open" | "needToKnow" | "locked";

export interface Security {
  level: SecurityLevel;
  transports: string[];
  photos: boolean;
  sendMyDay: boolean;
  appLock: boolean;
  screenshots: boolean;
  retentionDays: number | null;
  keyVersion: number;
}

const DEFAULTS: Record<SecurityLevel, Omit<Security, "level">> = {
  open: { transports: ["folder", "link", "bundle"], photos: true, sendMyDay: true, appLock: false, screenshots: true, retentionDays: null, keyVersion: 1 },
  needToKnow: { transports: ["folder", "link", "bundle"], photos: false, sendMyDay: false, appLock: true, screenshots: false, retentionDays: null, keyVersion: 1 },
  locked: { transports: ["folder", "link", "bundle"], photos: false, sendMyDay: false, appLock: true, screenshots: false, retentionDays: 14, keyVersion: 1 },
};

/** No settings mean open; a level this version doesn't know means locked, the safe reading. */
export function normaliseSecurity(raw: unknown): Security {
  if (raw === undefined || raw === null) return { level: "open", ...DEFAULTS.open };
  const r = typeof raw === "object" ? (raw as Record<string, unknown>) : {};
  const level: SecurityLevel = r.level === "open" || r.level === "needToKnow" ? r.level : "locked";
  const out: Security = { level, ...DEFAULTS[level] };
  const d = DEFAULTS[level];
  if (Array.isArray(r.transports)) out.transports = r.transports.filter((t): t is string => typeof t === "string");
  for (const k of ["photos", "sendMyDay", "appLock", "screenshots"] as const) {
    if (typeof r[k] === "boolean") out[k] = r[k];
  }
  if (r.retentionDays === null || (typeof r.retentionDays === "number" && r.retentionDays > 0)) out.retentionDays = r.retentionDays;
  out.keyVersion = typeof r.keyVersion === "number" && Number.isFinite(r.keyVersion) ? Math.max(1, Math.floor(r.keyVersion)) : d.keyVersion;
  return out;
}
