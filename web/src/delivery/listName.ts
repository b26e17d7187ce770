/** The name a list or report file starts from: only ASCII letters, digits, "_", blank, "." and "-" kept. */
export function listFileName(name: string): string {
  return name.replace(/[^A-Za-z0-9_ .-]/g, "").trim() || "Mavikord";
}
