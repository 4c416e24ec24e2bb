// Test client of the signing host, for Chromium (manifest.json) and Firefox
// (manifest.firefox.json, packed as the xpi's manifest.json). The test copies this folder and adds
// config.json: {"reportUrl": URL, "requests": [REQUEST, ...]}.
// Each request goes to the host through native messaging, one after the
// other; each outcome is POSTed to reportUrl as
// {"index": i, "request": REQUEST, "answer": ANSWER} or
// {"index": i, "request": REQUEST, "error": TEXT}.

const HOST = "br.com.quori.signerhost";
// Chromium's extension API, or Firefox's (whose calls return promises).
const api = typeof browser !== "undefined" ? browser : chrome;

async function report(url, outcome) {
  await fetch(url, {
    method: "POST",
    headers: { "Content-Type": "text/plain" },
    body: JSON.stringify(outcome),
  });
}

async function run() {
  const config = await (await fetch(api.runtime.getURL("config.json"))).json();
  for (let index = 0; index < config.requests.length; ++index) {
    const request = config.requests[index];
    let outcome;
    try {
      const answer = await api.runtime.sendNativeMessage(HOST, request);
      outcome = { index, request, answer };
    } catch (e) {
      outcome = { index, request, error: String((e && e.message) || e) };
    }
    await report(config.reportUrl, outcome);
  }
}

run().catch((e) => console.error("test client failed:", e));
