// The shell loop that keeps the project's agent running in its terminal. It starts the agent
// again after each exit, but gives up on one that cannot run: a command the shell does not find
// (status 127), or one that ended soon after its start several times in a row. Giving up, it
// hands the shell back (interrupts work again) and prints an invisible marker with the last
// status, which the page turns into the stopped-agent choices.
import type { AgentTemplate } from "../bindings";
import { AGENTS } from "./agents";

/** A run shorter than this many seconds counts as ending at once. */
export const QUICK_EXIT_S = 5;
/** This many quick ends in a row stop the loop. */
export const QUICK_EXITS_TO_STOP = 3;
export const NOT_FOUND_STATUS = 127;

/** An OSC sequence the terminal widget ignores; the shell's echo of the line carries "\033", never ESC. */
const MARKER_ID = "7337;agent-stopped;";
const MARKER = new RegExp(`\\x1b\\]${MARKER_ID}(\\d+)\\x07`);

/** The launch line's pieces, joined by "; ": the agent in its restart loop, with the core's PATH. */
export function agentLoopLine(command: string): string {
  const pieces = [
    'export PATH="$__ZORVIK_PATH"',
    "trap '' INT",
    "clear",
    "__zorvik_quick=0",
    `while true; do __zorvik_t=$SECONDS`,
    command,
    "__zorvik_rc=$?",
    `if [ $((SECONDS - __zorvik_t)) -lt ${QUICK_EXIT_S} ]; then __zorvik_quick=$((__zorvik_quick + 1)); else __zorvik_quick=0; fi`,
    `if [ $__zorvik_rc -eq ${NOT_FOUND_STATUS} ] || [ $__zorvik_quick -ge ${QUICK_EXITS_TO_STOP} ]; then trap - INT; printf '\\033]${MARKER_ID}%s\\007' $__zorvik_rc; break; fi`,
    'echo ""',
    'echo "Restarting in 2s..."',
    "sleep 2",
    "done",
  ];
  return `${pieces.join("; ")}\n`;
}

/** The status the loop gave up with, when `text` holds its marker. */
export function agentStopStatus(text: string): number | null {
  const match = MARKER.exec(text);
  return match ? Number(match[1]) : null;
}

/** The program the agent's launch command runs, as the shell looks it up. */
export function agentProgram(template: AgentTemplate): string {
  return AGENTS[template].launchCommand.split(" ")[0]!;
}
