// A loopback stand-in for Google's Gemini API: it records each request (path and key header)
// and answers the model list, one model, and generateContent from a small script: keywords per
// picture, a daily-limit refusal from the nth call, a refused key, and a latency. Each recorded
// request gets the status it was answered with; `setDailyLimitFrom(n)` moves the refusal while
// the stand-in runs (0: none), as a limit reset at midnight would; `setLatency(ms)` slows it.
import { createServer } from "node:http";

export function startGemini({ models = ["gemini-2.5-flash"], key = null, latencyMs = 0, dailyLimitFrom = 0, answer = () => ({ keywords: ["test"], caption: "A test." }) } = {}) {
  const requests = [];
  let generate = 0;
  let limitFrom = dailyLimitFrom;
  let latency = latencyMs;
  let waiting = 0;
  const server = createServer((req, res) => {
    let body = "";
    waiting++;
    req.on("data", (d) => (body += d));
    req.on("end", () => setTimeout(() => {
      waiting--;
      const sent = req.headers["x-goog-api-key"] ?? "";
      const request = { method: req.method, path: req.url, key: sent, body, status: 0 };
      requests.push(request);
      const send = (status, json) => {
        request.status = status;
        res.writeHead(status, { "content-type": "application/json" });
        res.end(JSON.stringify(json));
      };
      if (key !== null && sent !== key) return send(401, { error: { code: 401, message: "API key not valid. Please pass a valid API key.", status: "UNAUTHENTICATED" } });
      const url = new URL(req.url, "http://x");
      if (req.method === "GET" && url.pathname === "/v1beta/models") return send(200, { models: models.map((m) => ({ name: `models/${m}` })) });
      const one = /^\/v1beta\/models\/([^/:]+)$/.exec(url.pathname);
      if (req.method === "GET" && one) return models.includes(one[1]) ? send(200, { name: `models/${one[1]}` }) : send(404, { error: { code: 404, message: "not found" } });
      if (req.method === "POST" && /:generateContent$/.test(url.pathname)) {
        generate++;
        if (limitFrom && generate >= limitFrom) {
          return send(429, { error: { code: 429, message: "Quota exceeded", status: "RESOURCE_EXHAUSTED", details: [{ "@type": "type.googleapis.com/google.rpc.QuotaFailure", violations: [{ quotaId: "GenerateRequestsPerDayPerProjectPerModel-FreeTier" }] }] } });
        }
        const text = JSON.stringify(answer(body));
        return send(200, { candidates: [{ content: { parts: [{ text }] } }], usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 5, totalTokenCount: 15 } });
      }
      send(404, { error: { code: 404, message: "no such path" } });
    }, latency));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({
    url: `http://127.0.0.1:${server.address().port}`, requests, close: () => new Promise((r) => server.close(r)),
    setLatency: (ms) => void (latency = ms),
    /** Requests come in and not yet in `requests` (held for the latency). */
    waiting: () => waiting,
    setDailyLimitFrom: (n) => {
      limitFrom = n;
      generate = 0;
    },
  })));
}
