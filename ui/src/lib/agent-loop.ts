// The shell loop that keeps the project's agent running in its terminal. It starts the agent
// again after each exit, but gives up on one that cannot run: a command the shell does not find
// (status 127), or one that ended soon after its start several times in a row. Giving up, it
// hands the shell back (interrupts work again) and prints an invisible marker with the last
// status and the agents the shell can find, which the page turns into the stopped-agent choices.
// The marker carries the session's own random value: output that merely holds marker-like
// text (an agent's, a file's) cannot raise the choices.
import type { AgentTemplate } from "../bindings";
import { AGENT_KEYS, AGENTS } from "./agents";

/** A run shorter than this many seconds counts as ending at once. */
export const QUICK_EXIT_S = 5;
/** This many quick ends in a row stop the loop. */
export const QUICK_EXITS_TO_STOP = 3;
export const NOT_FOUND_STATUS = 127;

/** An OSC sequence the terminal widget ignores; the shell's echo of the line carries "\033", never ESC. */
const MARKER_ID = "7337;agent-stopped;";

/** A fresh value for one session's marker: never in the environment, so no program there knows it. */
export function newStopMarker(): string {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), (b) => b.toString(16).padStart(2, "0")).join("");
}

export type AgentStop = { status: number; installed: AgentTemplate[] };

/**
 * The launch line's pieces, joined by "; ": the agent in its restart loop, with the core's PATH.
 * `marker` (hexadecimal) goes into the line as a literal, in no variable a child inherits.
 */
export function agentLoopLine(command: string, marker: string): string {
  // The agents a choice of the notice would start, as this shell finds them.
  const found = AGENT_KEYS.map((key) => `command -v ${agentProgram(key)} >/dev/null && __zorvik_found="\${__zorvik_found}${key},"`);
  const pieces = [
    'export PATH="$__ZORVIK_PATH"',
    "trap '' INT",
    "clear",
    "__zorvik_quick=0",
    `while true; do __zorvik_t=$SECONDS`,
    command,
    "__zorvik_rc=$?",
    `if [ $((SECONDS - __zorvik_t)) -lt ${QUICK_EXIT_S} ]; then __zorvik_quick=$((__zorvik_quick + 1)); else __zorvik_quick=0; fi`,
    `if [ $__zorvik_rc -eq ${NOT_FOUND_STATUS} ] || [ $__zorvik_quick -ge ${QUICK_EXITS_TO_STOP} ]; then trap - INT; __zorvik_found=; ${found.join("; ")}; printf '\\033]${MARKER_ID}${marker};%s;%s\\007' $__zorvik_rc "$__zorvik_found"; break; fi`,
    'echo ""',
    'echo "Restarting in 2s..."',
    "sleep 2",
    "done",
  ];
  return `${pieces.join("; ")}\n`;
}

/** The status the loop gave up with and the agents it found, when `text` holds the session's marker. */
export function agentStopStatus(text: string, marker: string): AgentStop | null {
  const match = new RegExp(`\\x1b\\]${MARKER_ID}${marker};(\\d+);([a-z,]*)\\x07`).exec(text);
  if (!match) return null;
  const found = match[2]!.split(",");
  return { status: Number(match[1]), installed: AGENT_KEYS.filter((key) => found.includes(key)) };
}

/** The program the agent's launch command runs, as the shell looks it up. */
export function agentProgram(template: AgentTemplate): string {
  return AGENTS[template].launchCommand.split(" ")[0]!;
}
