import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { agentLoopLine, agentStopStatus, newStopMarker } from "./agent-loop";

const MARKER = newStopMarker();
const status = (output: string) => agentStopStatus(output, MARKER)?.status ?? null;

/**
 * Runs the launch line in a real bash. The fake agent is a shell function that plays its runs
 * from `runs` ("q<status>" ends at once, "l<status>" after a long run, moving the shell's clock);
 * `sleep` and `clear` do nothing, so the loop's pauses cost no time. The search path holds no
 * agent: `gemini`, a function, is the only one the shell finds.
 */
function runLoop(command: string, runs: string[] = [], after = ""): { output: string; started: number } {
  const script = [
    "sleep() { :; }",
    "clear() { :; }",
    `runs=(${runs.join(" ")}); n=0`,
    "gemini() { :; }",
    `agent() { local r=\${runs[$n]:-q9}; n=$((n + 1)); echo run; [ "\${r:0:1}" = l ] && SECONDS=$((SECONDS + 60)); return "\${r:1}"; }`,
    agentLoopLine(command, MARKER) + after,
  ].join("\n");
  const output = execFileSync("bash", ["--norc", "--noprofile", "-c", script], {
    encoding: "utf8",
    env: { PATH: "/usr/bin:/bin", __ZORVIK_PATH: "/usr/bin:/bin" },
    stdio: ["ignore", "pipe", "pipe"],
    timeout: 20_000,
  });
  return { output, started: output.split("\n").filter((l) => l === "run").length };
}

describe("agent restart loop", () => {
  it("gives up at once on a command the shell does not find, with its status and the agents it finds", () => {
    const { output } = runLoop("zorvik-no-such-agent --flag");
    expect(agentStopStatus(output, MARKER)).toEqual({ status: 127, installed: ["gemini"] });
    expect(output).not.toContain("Restarting in 2s...");
  });

  it.each([
    { name: "three quick failures", runs: ["q3", "q3", "q3"], started: 3, status: 3 },
    { name: "quick ends of any status", runs: ["q0", "q1", "q0"], started: 3, status: 0 },
    { name: "long runs that crash keep restarting", runs: ["l1", "l1", "l1", "l1", "q2", "q2", "q2"], started: 7, status: 2 },
    { name: "a long run starts the count again", runs: ["q1", "q1", "l1", "q1", "q1", "q4"], started: 6, status: 4 },
  ])("$name", ({ runs, started, status: expected }) => {
    const result = runLoop("agent", runs);
    expect(result.started).toBe(started);
    expect(status(result.output)).toBe(expected);
  });

  it("hands interrupts back to the shell when it gives up", () => {
    const { output } = runLoop("agent; trap -p INT", ["q1", "q1", "q1"], "trap -p INT; echo end");
    expect(output).toContain("trap -- '' SIGINT");
    expect(output.slice(output.indexOf("\x1b]")).trim()).toMatch(/\x07end$/);
  });

  it.each([
    { name: "the echo of the typed line", text: agentLoopLine("codex", MARKER), stop: null },
    { name: "the marker without a value", text: "x\x1b]7337;agent-stopped;127\x07$ ", stop: null },
    { name: "another session's marker", text: `\x1b]7337;agent-stopped;${newStopMarker()};127;codex,\x07`, stop: null },
    { name: "a value cut short", text: `\x1b]7337;agent-stopped;${MARKER.slice(1)};127;\x07`, stop: null },
    { name: "the session's own marker", text: `x\x1b]7337;agent-stopped;${MARKER};127;codex,gemini,\x07$ `, stop: { status: 127, installed: ["codex", "gemini"] } },
    { name: "names that are no agents", text: `\x1b]7337;agent-stopped;${MARKER};3;vim,claude,\x07`, stop: { status: 3, installed: ["claude"] } },
  ])("finds the session's marker only as the shell prints it: $name", ({ text, stop }) => {
    expect(agentStopStatus(text, MARKER)).toEqual(stop);
  });

  it("makes a new marker value for each session", () => {
    expect(MARKER).toMatch(/^[0-9a-f]{32}$/);
    expect(newStopMarker()).not.toBe(MARKER);
  });
});
