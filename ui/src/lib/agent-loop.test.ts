import { execFileSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import { agentLoopLine, agentStopStatus } from "./agent-loop";

/**
 * Runs the launch line in a real bash. The fake agent is a shell function that plays its runs
 * from `runs` ("q<status>" ends at once, "l<status>" after a long run, moving the shell's clock);
 * `sleep` and `clear` do nothing, so the loop's pauses cost no time.
 */
function runLoop(command: string, runs: string[] = [], after = ""): { output: string; started: number } {
  const script = [
    "sleep() { :; }",
    "clear() { :; }",
    `runs=(${runs.join(" ")}); n=0`,
    `agent() { local r=\${runs[$n]:-q9}; n=$((n + 1)); echo run; [ "\${r:0:1}" = l ] && SECONDS=$((SECONDS + 60)); return "\${r:1}"; }`,
    agentLoopLine(command) + after,
  ].join("\n");
  const output = execFileSync("bash", ["--norc", "--noprofile", "-c", script], {
    encoding: "utf8",
    env: { PATH: process.env.PATH, __ZORVIK_PATH: process.env.PATH },
    stdio: ["ignore", "pipe", "pipe"],
    timeout: 20_000,
  });
  return { output, started: output.split("\n").filter((l) => l === "run").length };
}

describe("agent restart loop", () => {
  it("gives up at once on a command the shell does not find, with its status", () => {
    const { output } = runLoop("zorvik-no-such-agent --flag");
    expect(agentStopStatus(output)).toBe(127);
    expect(output).not.toContain("Restarting in 2s...");
  });

  it.each([
    { name: "three quick failures", runs: ["q3", "q3", "q3"], started: 3, status: 3 },
    { name: "quick ends of any status", runs: ["q0", "q1", "q0"], started: 3, status: 0 },
    { name: "long runs that crash keep restarting", runs: ["l1", "l1", "l1", "l1", "q2", "q2", "q2"], started: 7, status: 2 },
    { name: "a long run starts the count again", runs: ["q1", "q1", "l1", "q1", "q1", "q4"], started: 6, status: 4 },
  ])("$name", ({ runs, started, status }) => {
    const result = runLoop("agent", runs);
    expect(result.started).toBe(started);
    expect(agentStopStatus(result.output)).toBe(status);
  });

  it("hands interrupts back to the shell when it gives up", () => {
    const { output } = runLoop("agent; trap -p INT", ["q1", "q1", "q1"], "trap -p INT; echo end");
    expect(output).toContain("trap -- '' SIGINT");
    expect(output.slice(output.indexOf("\x1b]")).trim()).toMatch(/\x07end$/);
  });

  it("finds its marker only as the shell prints it, never in the echo of the typed line", () => {
    expect(agentStopStatus(agentLoopLine("codex"))).toBeNull();
    expect(agentStopStatus("x\x1b]7337;agent-stopped;127\x07$ ")).toBe(127);
  });
});
