// The Gemini key: what is saved (never the key itself), its test, its tier, saving a new one,
// removing it, and the model name. The key lives only in its typed field until it is saved.
import { useEffect, useRef, useState } from "preact/hooks";
import { commandClient } from "../../client/commands";
import { errorText } from "../../client/errors";
import { askConfirm } from "../../client/native";
import { change, state } from "../../job/store";
import { GEMINI_HOST, engine, keyStatus, refreshTaggingFacts } from "../../job/tagging/run";
import { apiKey } from "../../shell/appState";
import { goView } from "../../shell/navigation";
import { appFiles } from "../../shell/settings";

type Line = { ok: boolean; text: string } | null;

/**
 * What the screen says of keywords without a key, from the same state the Keywords step reads
 * (`engine`): "found on this computer" is true only once the on-device picture model is there.
 */
export const KEY_TEXTS = {
  intro: (local: boolean) =>
    `Gemini is an optional extra. With your own Google Gemini API key, Mavikord can suggest captions, headlines, transcripts and keywords written to your brief; you choose the account, see the usage and set the limits. Everything else in Mavikord works without it, and ${local ? "it finds keywords on this computer for free without a key (choose where keywords come from on the Keywords step)" : "with the on-device picture model (free, once, from the Keywords step) it finds keywords on this computer without a key"}. The key stays in this computer's keyring and goes only to Google.`,
  noKey: (local: boolean) =>
    local
      ? "No key saved. Keywords are still found on this computer; Gemini captions and headlines are off until a key is added."
      : "No key saved. Keywords need Gemini or the on-device picture model (free, once, from the Keywords step); Gemini captions and headlines are off until a key is added.",
};

async function readStatus(): Promise<void> {
  await refreshTaggingFacts();
  const s = keyStatus.value;
  apiKey.value = { state: "ok", value: { saved: s.saved, last4: s.ending ?? undefined } };
}

const Link = ({ href, children }: { href: string; children: string }) => (
  <a href={href} onClick={(e) => { e.preventDefault(); void commandClient.openUrl(href); }}>{children}</a>
);

export function GeminiKey() {
  const key = keyStatus.value;
  const tier = appFiles.geminiTier.value.value;
  const keyField = useRef<HTMLInputElement>(null);
  const [label, setLabel] = useState("");
  const [canSave, setCanSave] = useState(false);
  const [line, setLine] = useState<Line>(null);
  const [testing, setTesting] = useState(false);
  // The model may have come or gone since the Keywords step last asked.
  useEffect(() => void refreshTaggingFacts(), []);
  const local = engine.value !== null;
  const test = async () => {
    setTesting(true);
    try {
      setLine({ ok: true, text: String(await commandClient.testApiKey(state.value.model)) });
    } catch (e) {
      setLine({ ok: false, text: errorText(e) });
    } finally {
      setTesting(false);
    }
  };
  const save = async () => {
    const field = keyField.current;
    if (!field || !field.value.trim()) return;
    try {
      await commandClient.saveApiKey(field.value, label);
    } catch (e) {
      setLine({ ok: false, text: errorText(e) });
      return;
    }
    field.value = "";
    setCanSave(false);
    setLabel("");
    await readStatus();
    await test();
  };
  const remove = async () => {
    const whose = key.label ? `${key.label}'s key` : "the saved key";
    if (!(await askConfirm(`Remove ${whose} from this computer? Tagging stops until a new key is saved.`, { title: "Remove Gemini key", kind: "warning", okLabel: "Remove key", cancelLabel: "Cancel" }))) return;
    try {
      await commandClient.deleteApiKey();
      setLine(null);
    } catch (e) {
      setLine({ ok: false, text: errorText(e) });
    }
    await readStatus();
  };
  const setPaid = (paid: boolean) =>
    void appFiles.geminiTier.save(paid ? { tier: "paid", at: new Date().toISOString(), note: "Confirmed by the user" } : { tier: "unknown", at: new Date().toISOString() });
  const status = tier.tier === "paid" ? "paid tier, confirmed" : tier.tier === "free" ? "free tier (from a quota error)" : "not confirmed";
  return (
    <section class="gemini-key" aria-label="Gemini key">
      <h3>Gemini key</h3>
      <p>{KEY_TEXTS.intro(local)}</p>
      <h4>Key in use</h4>
      {key.saved ? (
        <p>{key.label || "Unnamed key"}, ending {key.ending ?? ""}{" "}
          <button disabled={testing} onClick={() => void test()}>{testing ? "Testing…" : "Test key"}</button>{" "}
          <button onClick={() => void remove()}>Remove key</button></p>
      ) : <p>{KEY_TEXTS.noKey(local)}</p>}
      {line && <p class={line.ok ? "ok" : "error"} role="status">{line.text}</p>}
      {key.saved && (
        <div>
          <label><input type="checkbox" checked={tier.tier === "paid"} onChange={(e) => setPaid((e.target as HTMLInputElement).checked)} />{" "}
            This key is in a Google Cloud project with billing on (Google's "Paid Services").</label>
          <p class="muted"> On the paid tier Google says it doesn't use what's sent to improve its products and processes it under its data-processing terms; it still keeps prompts for 55 days for abuse checks. On the free tier Google may use what's sent to improve its products and its reviewers may read it, and Google allows only the paid tier for apps like Mavikord in the EEA, Switzerland and the UK. Mavikord can't tell the tier from the key itself, so this is your word: check it in Google AI Studio or the Cloud console.{tier.tier === "free" ? " A quota error from Google named the free tier for this key." : ""}</p>
          <p>Status: {status}{tier.at ? ` since ${new Date(tier.at).toLocaleDateString()}` : ""}. For a client's shoot, confirm a paid key; a confidential job won't send anything otherwise.</p>
        </div>
      )}
      <h4>{key.saved ? "Replace the key" : "Add a key"}</h4>
      <form onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <label>Whose key is this <input value={label} placeholder="Your name" onInput={(e) => setLabel((e.target as HTMLInputElement).value)} /></label>
        <label>API key <input ref={keyField} type="password" autocomplete="off" spellcheck={false} placeholder="Paste the key from AI Studio"
          onInput={(e) => setCanSave((e.target as HTMLInputElement).value.trim() !== "")} /></label>
        <button class="primary" type="submit" disabled={!canSave}>Save key</button>
        {key.saved && <p class="muted">Saving replaces the current key.</p>}
      </form>
      <h4>Is my key safe?</h4>
      <p><strong>Kept in this computer's keyring.</strong> Protected by your login session's keyring and unlocked by your login, like your saved passwords. It is never written to job files, logs or the diagnostics file, and only its last four characters are shown.</p>
      <p><strong>Sent only to Google.</strong> Mavikord talks to Google's Gemini service directly over HTTPS ({GEMINI_HOST}); the key and the pictures never pass through anyone else.</p>
      <p><strong>Yours to control.</strong> Remove it here at any time, or delete it in AI Studio and it stops working everywhere at once.</p>
      <p>Good habits, all in a few minutes:</p>
      <ul>
        <li><strong>A key just for Mavikord,</strong> in its own Google Cloud project, so its use and costs are separate from anything else. AI Studio offers to create a project when you create the key.</li>
        <li><strong>Restrict it to the Gemini API,</strong> so it can't be used for other Google services. <Link href="https://ai.google.dev/gemini-api/docs/api-key">Google's guide to securing Gemini API keys</Link></li>
        <li><strong>Set a monthly spend cap</strong> for the project: <Link href="https://aistudio.google.com/spend">AI Studio's Spend page</Link>, <Link href="https://ai.google.dev/gemini-api/docs/billing">Gemini billing</Link> and <Link href="https://cloud.google.com/billing/docs/how-to/budgets">a budget alert by email</Link>. Budget alerts warn; they don't stop spending.</li>
        <li><strong>Check what it has used:</strong> <Link href="https://aistudio.google.com/usage">AI Studio's Usage page</Link> and <Link href="https://ai.google.dev/gemini-api/docs/rate-limits">Gemini rate limits</Link> (Limits apply per project).</li>
      </ul>
      <h4>Setting up your own key</h4>
      <ol>
        <li>Open <Link href="https://aistudio.google.com/apikey">Google AI Studio's API key page</Link> and sign in.</li>
        <li>Click Create API key. If it asks, pick or create a Google Cloud project for the key.</li>
        <li>Copy the key. Paste it above with your name, then click Save key.</li>
        <li>Mavikord tests the key straight away. It should say the key works and the model is available.</li>
      </ol>
      <p class="muted">Free keys have daily limits, and Google's terms allow it to use images sent on the free tier to improve its products. For client work, turn on billing for the key's project in AI Studio so it runs on the paid tier. <Link href="https://ai.google.dev/gemini-api/terms">Google's current terms</Link>, <Link href="https://ai.google.dev/gemini-api/docs/pricing">pricing</Link>.</p>
      <h4>Model</h4>
      <label>Model name <input value={state.value.model} onChange={(e) => change((s) => void (s.model = (e.target as HTMLInputElement).value.trim() || s.model))} /></label>
      <p class="muted">Model names change. <Link href="https://ai.google.dev/gemini-api/docs/models">Google's current model list</Link>, then test the key to check the name. The instructions Gemini follows are set on the AI keywords step, from a description of each shoot.</p>
      <button onClick={() => goView("overview")}>Back to the steps</button>
    </section>
  );
}
