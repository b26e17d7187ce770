// "Save diagnostics": beside the job file, else in the default work folder of the job's name.
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { appVersion } from "../../client/native";
import { parentFolder, pathSeparator } from "../../client/paths";
import { job } from "../../shell/jobState";
import { tagCounts } from "../../job/overview";
import { failures, keywords, lists, state } from "../../job/store";
import { activityLog, logActivity } from "../../shell/activity";
import { apiKey, currentStep, exiftool, view } from "../../shell/appState";
import { DIAGNOSTICS_TEXTS, diagnosticsName, diagnosticsText } from "../../shell/diagnostics";

export async function saveDiagnostics(now: Date = new Date()): Promise<void> {
  const j = job.value;
  let folder = j.filePath ? parentFolder(j.filePath) : "";
  if (!folder && j.folders.length) {
    try {
      folder = await commandClient.defaultWorkDir(j.name);
    } catch {
      folder = "";
    }
  }
  if (!folder) {
    logActivity(DIAGNOSTICS_TEXTS.noFolder, "warn");
    return;
  }
  const ex = exiftool.value;
  const key = apiKey.value;
  const version = await appVersion().catch(() => "unknown");
  const tags = tagCounts(lists.value.files, keywords.value.tags as Record<string, unknown>);
  const failed = Object.entries(failures.value)
    .map(([step, items]) => ({ step: Number(step), items }))
    .sort((a, b) => a.step - b.step);
  const path = `${folder.replace(/[\\/]+$/, "")}${pathSeparator()}${diagnosticsName(now)}`;
  const text = diagnosticsText({
    now,
    version,
    exiftool: ex.state === "ok" ? ex.value : ex.state === "failed" ? ex.error : "not started",
    userAgent: navigator.userAgent,
    keySaved: key.state === "ok" && key.value.saved,
    model: (key.state === "ok" && key.value.model) || "not chosen",
    jobFile: j.filePath,
    folders: j.folders,
    previewsFolder: j.previewsFolder,
    exportsFolder: j.exportsFolder,
    currentStep: view.value === "steps" ? currentStep.value : -1,
    doneSteps: j.doneSteps,
    cameras: [],
    tracks: j.tracks,
    pins: state.value.pins.length,
    previews: j.stillsWithPreview,
    previewFailures: 0,
    tagged: tags.tagged,
    approved: tags.approved,
    written: tags.saved,
    failed: tags.failed,
    taggingStopped: "",
    failures: failed,
    log: activityLog.value,
  });
  try {
    await commandClient.writeTextFile(path, text);
  } catch (err) {
    logActivity(DIAGNOSTICS_TEXTS.failed(errorText(err)), "error");
    return;
  }
  logActivity(DIAGNOSTICS_TEXTS.saved(path));
  commandClient.revealInFinder(path).catch(() => {});
}
