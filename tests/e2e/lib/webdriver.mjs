// A minimal W3C WebDriver client over fetch: just what the end-to-end tests use.

export class WebDriverError extends Error {
  constructor(status, body) {
    const v = body && body.value;
    super(`WebDriver ${status}: ${(v && (v.error + ": " + v.message)) || JSON.stringify(body)}`);
    this.status = status;
    this.error = v && v.error;
  }
}

export class Session {
  constructor(base, id, timeoutMs) {
    this.base = base;
    this.id = id;
    this.timeoutMs = timeoutMs;
  }

  async #request(method, path, body) {
    const ac = new AbortController();
    const timer = setTimeout(() => ac.abort(), this.timeoutMs);
    try {
      const res = await fetch(`${this.base}/session/${this.id}${path}`, {
        method,
        headers: { "content-type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
        signal: ac.signal,
      });
      const json = await res.json();
      if (!res.ok) throw new WebDriverError(res.status, json);
      return json.value;
    } finally {
      clearTimeout(timer);
    }
  }

  // Runs `fn(...args)` in the page's top frame; `fn` may return a promise. The function is
  // sent as source text, so it must not close over test variables.
  async run(fn, ...args) {
    const script = `const f = (${fn.toString()}); const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => f(...Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error:
          (error instanceof Error) ? { name: error.name, message: error.message } : error }));`;
    return this.#request("POST", "/execute/async", { script, args });
  }

  url() { return this.#request("GET", "/url"); }
  title() { return this.#request("GET", "/title"); }
  navigate(url) { return this.#request("POST", "/url", { url }); }
  setTimeouts(t) { return this.#request("POST", "/timeouts", t); }
  windowRect() { return this.#request("GET", "/window/rect"); }
  setWindowRect(rect) { return this.#request("POST", "/window/rect", rect); }
  async findCss(selector) {
    const v = await this.#request("POST", "/element", { using: "css selector", value: selector });
    return Object.values(v)[0];
  }
  // Later calls run in that frame (an element id from findCss), or again in the top frame.
  switchToFrame(elementId) {
    return this.#request("POST", "/frame", { id: { "element-6066-11e4-a52e-4f735466cecf": elementId } });
  }
  switchToTop() { return this.#request("POST", "/frame", { id: null }); }
  click(elementId) { return this.#request("POST", `/element/${elementId}/click`, {}); }
  // Real input events (W3C actions): keys reach the focused element as a user's would.
  performActions(actions) { return this.#request("POST", "/actions", { actions }); }
  releaseActions() { return this.#request("DELETE", "/actions"); }
  // On WebKit's other render path a screenshot waits for the page's next rendering update,
  // which a still page never makes: meanwhile one corner pixel changes each frame, too faintly
  // to show in the image (at most one step of one channel).
  async screenshot() {
    const nudge = Boolean(process.env.WEBKIT_DISABLE_DMABUF_RENDERER);
    if (nudge) await this.run(startRepaints).catch(() => {});
    try {
      return Buffer.from(await this.#request("GET", "/screenshot"), "base64");
    } finally {
      if (nudge) await this.run(stopRepaints).catch(() => {});
    }
  }

  async close() {
    try {
      await this.#request("DELETE", "");
    } catch {
      // the app may already be gone
    }
  }
}

function startRepaints() {
  const dot = document.createElement("div");
  dot.setAttribute("aria-hidden", "true");
  dot.style.cssText = "position:fixed;right:0;bottom:0;width:1px;height:1px;pointer-events:none;z-index:2147483647;background:#000;opacity:0";
  document.documentElement.appendChild(dot);
  const until = performance.now() + 10000;
  let on = false;
  (function step() {
    if (!dot.isConnected || performance.now() > until) return dot.remove();
    on = !on;
    dot.style.opacity = on ? "0.003" : "0";
    requestAnimationFrame(step);
  })();
  window.__e2eRepaints = dot;
}

function stopRepaints() {
  window.__e2eRepaints?.remove();
  delete window.__e2eRepaints;
}

export async function newSession(base, capabilities, timeoutMs = 60000) {
  const ac = new AbortController();
  const timer = setTimeout(() => ac.abort(), timeoutMs);
  try {
    const res = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ capabilities: { alwaysMatch: capabilities } }),
      signal: ac.signal,
    });
    const json = await res.json();
    if (!res.ok) throw new WebDriverError(res.status, json);
    return new Session(base, json.value.sessionId, timeoutMs);
  } finally {
    clearTimeout(timer);
  }
}
