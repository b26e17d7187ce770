// Calls one command over whichever bridge the page runs on and shows its answer.
(function () {
  "use strict";
  function invoke(cmd, args) {
    var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.mavikord;
    if (handler) return handler.postMessage({ cmd: cmd, args: args || {} }).then(function (text) { return JSON.parse(text); });
    var token = new URLSearchParams(location.search).get("token") || sessionStorage.getItem("mavikord.token") || "";
    sessionStorage.setItem("mavikord.token", token);
    return fetch("/ipc/" + encodeURIComponent(cmd), {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Mavikord-Token": token },
      body: JSON.stringify(args || {}),
    }).then(function (r) { return r.json(); });
  }
  var out = document.getElementById("answer");
  window.__mavikordEvent = function (name) {
    if (name === "open-files") ask();
  };
  function ask() {
    invoke("take_opened_files", {}).then(function (answer) {
      out.textContent = "error" in answer ? answer.error : JSON.stringify(answer.ok);
      document.body.dataset.ready = "true";
    }, function (e) { out.textContent = String(e); });
  }
  ask();
})();
