// In-page round trip: batches of sequential calls (the page clock ticks in whole
// milliseconds), alternating the trivial command and the bare reply so drift hits both.
import { startEnvironment } from "../tests/e2e/lib/harness.mjs";

const BATCHES = 100;
const PER_BATCH = 25;  // 2500 sequential calls of each
const COMMAND = "get_tools_dir";

const env = await startEnvironment();
try {
  const app = await env.launch({});
  const r = await app.session.run(async (cmd, batches, per) => {
    const z = window.__ZORVIK__;
    const check = await z.invoke(cmd, {}).then(() => true, (e) => e);
    if (check !== true) throw new Error(`${cmd} failed: ${JSON.stringify(check)}`);
    const batch = async (name) => {
      const t0 = performance.now();
      for (let i = 0; i < per; i++) await z.invoke(name, {});
      return ((performance.now() - t0) * 1000) / per;
    };
    for (let i = 0; i < 10; i++) { await batch(cmd); await batch("plugin:bridge|ping"); }
    const a = [], b = [];
    for (let i = 0; i < batches; i++) { a.push(await batch(cmd)); b.push(await batch("plugin:bridge|ping")); }
    const p50 = (x) => x.slice().sort((p, q) => p - q)[x.length >> 1];
    return { command: p50(a), bare: p50(b) };
  }, COMMAND, BATCHES, PER_BATCH);
  if (!r.ok) throw new Error(JSON.stringify(r.error));
  const { command, bare } = r.value;
  console.log(`bridge round trip, ${BATCHES * PER_BATCH} sequential calls each`);
  console.log(`  ${COMMAND}: p50 ${command.toFixed(1)} us`);
  console.log(`  bare reply from the same handler: p50 ${bare.toFixed(1)} us`);
  console.log(`  ratio: ${(command / bare).toFixed(2)}x (target <= 1.3x)`);
  await app.stop();
} finally {
  await env.stop();
}
