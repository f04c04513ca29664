import { useEffect, useRef } from "react";
import type { ChatBlock } from "../../lib/chat-stream";
import { createChatController, type ChatController } from "../../actions/chat-turn";
import { useChatStore, type ChatMessage } from "../../stores/chat-store";
import { ChatInput } from "./ChatInput";
import { MessageList } from "./MessageList";

const NO_MESSAGES: ChatMessage[] = [];
const NO_BLOCKS: ChatBlock[] = [];

/**
 * The chat with the agent about one project. Every time it is shown, and whenever the project
 * changes, it starts a new conversation; taking it down aborts a turn that still runs.
 */
export function ChatView({ projectId, projectPath }: { projectId: string; projectPath: string }) {
  const controller = useRef<ChatController | null>(null);

  useEffect(() => {
    const c = createChatController();
    controller.current = c;
    useChatStore.getState().createSession(projectPath);
    return () => {
      c.dispose();
      if (controller.current === c) controller.current = null;
    };
  }, [projectId, projectPath]);

  const hasSession = useChatStore((s) => s.activeSessionId !== null);
  const messages = useChatStore((s) => (s.activeSessionId && s.sessions[s.activeSessionId]?.messages) || NO_MESSAGES);
  // Only this conversation's own turn shows here.
  const streaming = useChatStore((s) => s.isStreaming && s.turnSessionId !== null && s.turnSessionId === s.activeSessionId);
  const currentBlocks = useChatStore((s) => (s.turnSessionId === s.activeSessionId ? s.currentBlocks : NO_BLOCKS));

  return (
    <div className="flex size-full min-h-0 flex-col bg-background" data-testid="chat-view">
      <MessageList messages={messages} streaming={streaming} currentBlocks={currentBlocks} />
      <ChatInput
        enabled={hasSession}
        streaming={streaming}
        onSend={(text) => controller.current?.send(text) ?? Promise.resolve(false)}
        onAbort={() => void controller.current?.abort()}
      />
    </div>
  );
}
