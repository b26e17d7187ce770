import { useEffect, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { appVersion } from "../../client/native";
import { words } from "../../client/platform";
import { activityLog } from "../../shell/activity";
import { problemReport } from "../../shell/appState";
import { addresses } from "../../shell/config";
import { mailLink, REPORT_TEXTS, reportText, systemText } from "../../shell/problemReport";
import { copyToClipboard } from "../../shell/StatusBar";

export function ProblemReport({ problem }: { problem: string }) {
  const [version, setVersion] = useState("…");
  const [note, setNote] = useState("");
  const [outcome, setOutcome] = useState("");
  useEffect(() => {
    appVersion().then(setVersion, () => setVersion("unknown"));
  }, []);
  const text = reportText({
    version,
    system: systemText(words().systemName, navigator.userAgent),
    problem,
    note,
    log: activityLog.value,
    now: new Date(),
  });
  const close = () => (problemReport.value = null);
  const support = addresses().support;

  const mail = async () => {
    try {
      await copyToClipboard(text);
    } catch {
      // the link carries the text as well
    }
    try {
      await commandClient.openProblemReport(mailLink(support, version, text));
      setOutcome(REPORT_TEXTS.mailed(support));
    } catch {
      setOutcome(REPORT_TEXTS.mailFailed(support));
    }
  };
  const copy = async () => {
    try {
      await copyToClipboard(text);
      setOutcome(REPORT_TEXTS.copied(support));
    } catch {
      setOutcome(REPORT_TEXTS.copyFailed);
    }
  };

  return (
    <div class="scrim" onKeyDown={(e) => e.key === "Escape" && close()}>
      <div class="dialog report" role="dialog" aria-label="Report a problem">
        <h2>Report a problem</h2>
        <p>{REPORT_TEXTS.intro(support)}</p>
        <label>
          What were you doing?
          <textarea rows={3} placeholder={REPORT_TEXTS.placeholder} value={note}
            onInput={(e) => setNote((e.target as HTMLTextAreaElement).value)} />
        </label>
        <pre class="preview">{text}</pre>
        {outcome && <p class="outcome">{outcome}</p>}
        <div class="row">
          <button class="primary" onClick={mail}>Open in your mail app…</button>
          <button onClick={copy}>Copy the report</button>
          <span class="grow" />
          <button onClick={close}>Close</button>
        </div>
      </div>
    </div>
  );
}
