// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { commandClient } from "../../client/commands";
import { job } from "../../shell/jobState";
import { reportFailures, failures } from "../../job/store";
import { saveDiagnostics } from "./diagnosticsAction";

describe("Save diagnostics", () => {
  afterEach(() => {
    vi.restoreAllMocks();
    failures.value = {};
  });

  it("lists each step's failures, in step order, in the file it writes", async () => {
    job.value = { ...job.value, filePath: "/shoot/mavikord-job.json", folders: ["/shoot/card"] };
    reportFailures(7, [{ path: "/shoot/card/B.ARW", message: "Read-only file system" }]);
    reportFailures(3, [{ path: "/shoot/card/A.JPG", message: "File not found in the job's folders." }]);
    const written: string[] = [];
    vi.spyOn(commandClient, "writeTextFile").mockImplementation(async (_path: string, text: string) => {
      written.push(text);
      return null;
    });
    vi.spyOn(commandClient, "revealInFinder").mockResolvedValue(undefined as never);
    await saveDiagnostics(new Date(2026, 11, 17, 9, 30));
    expect(written).toHaveLength(1);
    const text = written[0];
    const a = text.indexOf("/shoot/card/A.JPG: File not found in the job's folders.");
    const b = text.indexOf("/shoot/card/B.ARW: Read-only file system");
    expect(a).toBeGreaterThan(0);
    expect(b).toBeGreaterThan(a);
  });
});
