// @vitest-environment jsdom
// A report opens where the page runs: the desktop asks the computer, the browser opens a tab.
import { afterEach, describe, expect, it, vi } from "vitest";
import { openReportFile, REPORT_TEXTS } from "./reports";
import { detachedTransport, useTransport } from "./transport";

const REPORT = "/media/B/Roll 1/report.html";

function on(kind: "browser" | "webkit", calls: string[]) {
  useTransport({
    ...detachedTransport(),
    kind,
    assetUrl: (p) => `http://127.0.0.1:9/asset/t0/${encodeURIComponent(p)}`,
    invoke: async (command) => {
      calls.push(command);
      if (kind === "browser") throw `This computer couldn't open ${REPORT} (error 3).`;
      return null;
    },
  });
}

afterEach(() => vi.restoreAllMocks());

describe("opening a report", () => {
  it("in the browser opens a tab on the asset route and never asks the computer", async () => {
    const calls: string[] = [];
    on("browser", calls);
    const tab = { opener: {} as unknown };
    const open = vi.spyOn(window, "open").mockReturnValue(tab as Window);
    await openReportFile(REPORT);
    expect(open).toHaveBeenCalledWith("http://127.0.0.1:9/asset/t0/%2Fmedia%2FB%2FRoll%201%2Freport.html", "_blank");
    expect(tab.opener).toBeNull();
    expect(calls).toEqual([]);
    open.mockReturnValue(null);
    await expect(openReportFile(REPORT)).rejects.toBe(REPORT_TEXTS.blocked);
  });

  it("in the desktop window hands it to the computer", async () => {
    const calls: string[] = [];
    on("webkit", calls);
    const open = vi.spyOn(window, "open");
    await openReportFile(REPORT);
    expect(calls).toEqual(["open_report"]);
    expect(open).not.toHaveBeenCalled();
  });
});
