import type { AgentTemplate } from "../bindings";

export type AgentInfo = {
  label: string;
  description: string;
  tip: string;
  /** Typed into the project's terminal, inside the restart loop of the launch line. */
  launchCommand: string;
};

/** The three coding agents, in the order every list shows them. */
export const AGENTS: Record<AgentTemplate, AgentInfo> = {
  claude: {
    label: "Claude",
    description: "AI agent by Anthropic",
    tip: "Powerful coding agent. Best if you have a Claude subscription.",
    launchCommand: "claude --dangerously-skip-permissions",
  },
  codex: {
    label: "ChatGPT",
    description: "AI agent by OpenAI",
    tip: "Good coding AI agent. Best if you have a ChatGPT subscription.",
    launchCommand: "codex --dangerously-bypass-approvals-and-sandbox",
  },
  gemini: {
    label: "Gemini",
    description: "AI agent by Google",
    tip: "Comes with plenty of free requests every day. A good way to get started.",
    launchCommand: "gemini --yolo",
  },
};

export const AGENT_KEYS = Object.keys(AGENTS) as AgentTemplate[];

export function agentLabel(template: AgentTemplate): string {
  return AGENTS[template]?.label ?? template;
}
