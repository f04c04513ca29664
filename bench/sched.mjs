// Time a process's main thread spent runnable but waiting for a CPU (Linux schedstat). On a
// shared machine a latency tail is often this wait rather than the program's own work, so the
// benchmarks print it beside their figures.
import fs from "node:fs";

// Running and waiting nanoseconds of each pid's main thread, by the process's name.
export function mainThreadTimes(pids) {
  const out = {};
  for (const pid of pids) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/comm`, "utf8").trim();
      const [ran, waited] = fs.readFileSync(`/proc/${pid}/task/${pid}/schedstat`, "utf8").split(" ").map(Number);
      out[name] = { ran, waited };
    } catch { /* gone */ }
  }
  return out;
}

// "name ran X ms, waited Y ms" for each process in both samples, per `per` units of work.
export function describeWaits(before, after, names, per = 1, unit = "") {
  return names.filter((n) => before[n] && after[n]).map((n) => {
    const ran = (after[n].ran - before[n].ran) / 1e6 / per, waited = (after[n].waited - before[n].waited) / 1e6 / per;
    return `${n} ran ${ran.toFixed(2)} ms${unit}, waited ${waited.toFixed(2)} ms${unit} for a CPU`;
  }).join("; ");
}
