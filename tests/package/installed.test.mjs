// The installed package in the real window: the binary on PATH starts, shows its first
// screen, and quits cleanly through the confirmed-quit path.
import assert from "node:assert/strict";
import fs from "node:fs";
import { after, before, it } from "node:test";
import { startEnvironment } from "../e2e/lib/harness.mjs";
import { appEnv, quitAndStop, screenshotBothThemes, waitForScreen } from "../e2e/ui_support/screens.mjs";

let env;
before(async () => {
  env = await startEnvironment();
});
after(() => env?.stop());

it("starts from its installed path, shows the welcome screen and quits cleanly", { timeout: 120000 }, async () => {
  const app = await env.launch({ env: appEnv(), keepDirs: true });
  try {
    await waitForScreen(app.session, "welcome");
    await screenshotBothThemes(app.session, "installed-welcome");
  } finally {
    await quitAndStop(app);
  }
  const log = fs.readFileSync(app.dirs.logFile, "utf8");
  assert.match(log, /Application starting up/);
  assert.match(log, /Quit confirmed/);
  assert.doesNotMatch(log, /\[ERROR\]/);
  fs.rmSync(app.dirs.root, { recursive: true, force: true });
});
