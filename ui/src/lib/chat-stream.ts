// The agent's stream-json output, line by line: what a line means for the reply in progress.

export type TextBlock = { type: "text"; text: string };
export type ToolUseBlock = { type: "tool_use"; toolName: string; toolId: string; toolInput: string };
export type ToolResultBlock = { type: "tool_result"; toolId: string; toolResult: string };
export type ChatBlock = TextBlock | ToolUseBlock | ToolResultBlock;

/** An "assistant" line replaces the blocks in progress; a "result" line ends the reply. */
export type StreamStep = { kind: "assistant"; blocks: ChatBlock[] } | { kind: "result"; result: string | null };

type Item = Record<string, unknown>;

const isObject = (v: unknown): v is Item => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

// Texts stay as they are; anything else is shown as JSON (an absent value as nothing).
function asText(v: unknown, indent?: number): string {
  if (typeof v === "string") return v;
  if (v === undefined) return "";
  return JSON.stringify(v, null, indent) ?? "";
}

function blockFrom(item: Item): ChatBlock | null {
  switch (item.type) {
    case "text":
      return { type: "text", text: text(item.text) };
    case "tool_use":
      return {
        type: "tool_use",
        toolName: text(item.name),
        toolId: text(item.id),
        toolInput: asText(item.input, 2),
      };
    case "tool_result":
      return {
        type: "tool_result",
        toolId: text(item.tool_use_id),
        toolResult: asText(item.content),
      };
    default:
      return null;
  }
}

/** What one output line of the agent means; null for lines that are not JSON or of other types. */
export function parseStreamLine(line: string): StreamStep | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (!isObject(value)) return null;
  if (value.type === "assistant") {
    const message = value.message;
    if (!isObject(message) || !Array.isArray(message.content)) return null;
    const blocks: ChatBlock[] = [];
    for (const item of message.content) {
      const block = isObject(item) ? blockFrom(item) : null;
      if (block) blocks.push(block);
    }
    return { kind: "assistant", blocks };
  }
  if (value.type === "result") return { kind: "result", result: typeof value.result === "string" ? value.result : null };
  return null;
}

/** The message text of a reply: its text blocks joined with nothing between them. */
export function replyText(blocks: readonly ChatBlock[]): string {
  return blocks.map((b) => (b.type === "text" ? b.text : "")).join("");
}
