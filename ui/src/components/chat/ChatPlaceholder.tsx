import { MessageSquare } from "lucide-react";

/** The centre pane's chat view, until the chat exists. */
export function ChatPlaceholder(_props: { projectId: string; projectPath: string }) {
  return (
    <div data-testid="chat-unavailable" className="flex size-full flex-col items-center justify-center gap-2 bg-background text-muted-foreground">
      <MessageSquare className="size-6" aria-hidden="true" />
      <p className="text-sm">Chat is not available yet</p>
    </div>
  );
}
