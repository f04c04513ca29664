import { create } from "zustand";
import { parseStreamLine, replyText, type ChatBlock } from "../lib/chat-stream";

export type ChatMessage = {
  id: string;
  /** "status": how a turn ended without a reply ("Stopped", or the failure), shown as one line. */
  role: "user" | "assistant" | "status";
  content: string;
  blocks: ChatBlock[];
  timestamp: number;
  /** Of a status line: an error, or a turn the person stopped. */
  tone?: "error" | "stopped";
};

export type ChatSession = {
  messages: ChatMessage[];
  workingDir: string;
  createdAt: number;
  /** The agent's session exists: a send was answered ok, so later turns resume it. */
  agentStarted: boolean;
};

type ChatStore = {
  sessions: Record<string, ChatSession>;
  activeSessionId: string | null;
  isStreaming: boolean;
  /** The session whose turn is running: lines and replies of any other session are dropped. */
  turnSessionId: string | null;
  currentBlocks: ChatBlock[];

  createSession: (workingDir: string) => string;
  addUserMessage: (text: string) => void;
  startTurn: (sessionId: string) => void;
  /** Ends the running turn of `sessionId` (done, failed or aborted); its blocks in progress go. */
  endTurn: (sessionId: string) => void;
  handleStreamEvent: (sessionId: string, line: string) => void;
  finalizeMessage: (sessionId: string) => void;
  /** Appends a status line to `sessionId`. */
  addStatus: (sessionId: string, tone: "error" | "stopped", text: string) => void;
  markAgentStarted: (sessionId: string) => void;
  getActiveSession: () => ChatSession | null;
};

const emptyChat = {
  sessions: {},
  activeSessionId: null,
  isStreaming: false,
  turnSessionId: null,
  currentBlocks: [],
};

function appendMessage(sessions: Record<string, ChatSession>, id: string, message: ChatMessage) {
  const session = sessions[id];
  if (!session) return sessions;
  return { ...sessions, [id]: { ...session, messages: [...session.messages, message] } };
}

export const useChatStore = create<ChatStore>()((set, get) => ({
  ...emptyChat,

  createSession: (workingDir) => {
    const id = crypto.randomUUID();
    set((s) => ({
      sessions: { ...s.sessions, [id]: { messages: [], workingDir, createdAt: Date.now(), agentStarted: false } },
      activeSessionId: id,
    }));
    return id;
  },

  addUserMessage: (text) => {
    const id = get().activeSessionId;
    if (!id || !get().sessions[id]) return;
    const message: ChatMessage = { id: crypto.randomUUID(), role: "user", content: text, blocks: [], timestamp: Date.now() };
    set((s) => ({ sessions: appendMessage(s.sessions, id, message), currentBlocks: [] }));
  },

  startTurn: (sessionId) => set({ isStreaming: true, turnSessionId: sessionId, currentBlocks: [] }),

  endTurn: (sessionId) => {
    if (get().turnSessionId !== sessionId) return;
    set({ isStreaming: false, turnSessionId: null, currentBlocks: [] });
  },

  handleStreamEvent: (sessionId, line) => {
    if (get().turnSessionId !== sessionId) return;
    const step = parseStreamLine(line);
    if (!step) return;
    if (step.kind === "assistant") {
      set({ currentBlocks: step.blocks });
      return;
    }
    if (get().currentBlocks.length === 0 && step.result !== null && step.result.trim() !== "") {
      set({ currentBlocks: [{ type: "text", text: step.result }] });
    }
    get().finalizeMessage(sessionId);
  },

  finalizeMessage: (sessionId) => {
    const { currentBlocks: blocks, sessions, turnSessionId } = get();
    if (turnSessionId !== sessionId || !sessions[sessionId] || blocks.length === 0) return;
    const message: ChatMessage = {
      id: crypto.randomUUID(),
      role: "assistant",
      content: replyText(blocks),
      blocks,
      timestamp: Date.now(),
    };
    set((s) => ({ sessions: appendMessage(s.sessions, sessionId, message), currentBlocks: [] }));
  },

  addStatus: (sessionId, tone, text) => {
    const message: ChatMessage = { id: crypto.randomUUID(), role: "status", content: text, blocks: [], timestamp: Date.now(), tone };
    set((s) => ({ sessions: appendMessage(s.sessions, sessionId, message) }));
  },

  markAgentStarted: (sessionId) =>
    set((s) => {
      const session = s.sessions[sessionId];
      if (!session || session.agentStarted) return s;
      return { sessions: { ...s.sessions, [sessionId]: { ...session, agentStarted: true } } };
    }),

  getActiveSession: () => {
    const { activeSessionId, sessions } = get();
    return (activeSessionId && sessions[activeSessionId]) || null;
  },
}));

/** Test hook: the store as the page starts. */
export function resetChatStore(): void {
  useChatStore.setState(emptyChat);
}
