import { ArrowDown, Bot, User } from "lucide-react";
import { memo, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { i18n as texts } from "../../lib/texts";
import { contentChanged, FOLLOWING, scrolled, type FollowState } from "../../lib/chat-follow";
import type { ChatBlock } from "../../lib/chat-stream";
import { cn } from "../../lib/cn";
import type { ChatMessage } from "../../stores/chat-store";
import { deferred } from "../ui/deferred";
import { ToolCard } from "./ToolCard";

// The Markdown renderer and its highlighter are a quarter of the interface's code: they load
// when the chat is first shown, not with the first screen. Until then a text shows as it is.
const Markdown = deferred(
  () => import("./Markdown").then((m) => m.Markdown),
  ({ text, trailing }: { text: string; trailing?: ReactNode }) => (
    <div dir="auto" className="whitespace-pre-wrap break-words text-sm select-text">
      {text}
      {trailing}
    </div>
  ),
);

function Cursor() {
  return <span data-testid="stream-cursor" aria-hidden="true" className="ms-0.5 inline-block h-[1.1em] w-2 translate-y-[0.15em] animate-pulse rounded-[1px] bg-foreground/70" />;
}

function Block({ block, trailing }: { block: ChatBlock; trailing?: ReactNode }) {
  switch (block.type) {
    case "text":
      return <Markdown text={block.text} trailing={trailing} />;
    case "tool_use":
      return <ToolCard name={block.toolName} input={block.toolInput} />;
    case "tool_result":
      return <ToolCard name="Result" result={block.toolResult} />;
  }
}

function Row({ role, streaming, children }: { role: "user" | "assistant"; streaming?: boolean; children: ReactNode }) {
  const user = role === "user";
  return (
    <div className={cn("flex items-start gap-2", user && "flex-row-reverse")} data-role={role} data-streaming={streaming || undefined}>
      <div
        className={cn(
          "flex size-7 shrink-0 items-center justify-center rounded-full",
          user ? "bg-primary text-primary-foreground" : "bg-muted text-muted-foreground",
        )}
      >
        {user ? <User className="size-4" aria-hidden="true" /> : <Bot className="size-4" aria-hidden="true" />}
      </div>
      <div
        className={cn(
          "min-w-0 max-w-[85%] rounded-lg px-3 py-2 text-sm",
          user ? "bg-primary text-primary-foreground" : "bg-muted/70 text-foreground",
        )}
      >
        {children}
      </div>
    </div>
  );
}

function Blocks({ blocks, streaming }: { blocks: readonly ChatBlock[]; streaming?: boolean }) {
  // While streaming, a text block at the end carries the cursor; a tool card does not.
  return (
    <>
      {blocks.map((block, i) => (
        <Block key={i} block={block} trailing={streaming && i === blocks.length - 1 ? <Cursor /> : undefined} />
      ))}
    </>
  );
}

/** How a turn ended without a reply: the agent's failure, or "Stopped". */
function StatusLine({ message }: { message: ChatMessage }) {
  const error = message.tone === "error";
  return (
    <div
      role={error ? "alert" : "status"}
      data-role="status"
      data-tone={message.tone}
      className={cn(
        "ms-9 max-w-[85%] text-xs whitespace-pre-wrap break-words select-text",
        error ? "text-destructive" : "text-muted-foreground",
      )}
    >
      {message.content}
    </div>
  );
}

// Messages never change once in the list, so a new line re-renders only the reply in progress.
const MessageRow = memo(function MessageRow({ message }: { message: ChatMessage }) {
  if (message.role === "status") return <StatusLine message={message} />;
  return (
    <Row role={message.role}>
      {message.role === "user" ? (
        <p dir="auto" className="m-0 whitespace-pre-wrap break-words select-text">
          {message.content}
        </p>
      ) : (
        <Blocks blocks={message.blocks} />
      )}
    </Row>
  );
});

export function MessageList({
  messages,
  streaming,
  currentBlocks,
}: {
  messages: readonly ChatMessage[];
  streaming: boolean;
  currentBlocks: readonly ChatBlock[];
}) {
  const { t } = useTranslation(undefined, { i18n: texts });
  const list = useRef<HTMLDivElement>(null);
  const [follow, setFollow] = useState<FollowState>(FOLLOWING);
  const followRef = useRef(follow);
  const update = (next: FollowState) => {
    followRef.current = next;
    setFollow((current) => (current.following === next.following && current.unseen === next.unseen ? current : next));
  };
  // A new conversation starts empty: the renderer is there by the first reply.
  useEffect(() => {
    void Markdown.preload().catch(() => {});
  }, []);
  // Set by the person's wheel, touch, key or pointer on the list: the list's own smooth
  // scrolling passes through far-from-the-end positions too and must not stop the following.
  const personScrolling = useRef(false);
  const byPerson = () => {
    personScrolling.current = true;
  };

  const onScroll = () => {
    const el = list.current;
    if (!el) return;
    update(scrolled(followRef.current, el.scrollHeight - el.scrollTop - el.clientHeight, personScrolling.current));
  };

  const toEnd = () => {
    const el = list.current;
    if (!el) return;
    personScrolling.current = false;
    el.scrollTo({ top: el.scrollHeight, behavior: "smooth" });
  };

  // Every change that can grow the list: a message, a reply block, a block's text, the turn's
  // start and end.
  const last = messages[messages.length - 1];
  const lastBlock = currentBlocks[currentBlocks.length - 1];
  const growth = [
    messages.length,
    last?.id,
    currentBlocks.length,
    lastBlock?.type === "text" ? lastBlock.text.length : 0,
    streaming,
  ].join(":");
  const lastUserId = useRef<string | undefined>(undefined);
  useLayoutEffect(() => {
    const sent = last?.role === "user" && last.id !== lastUserId.current;
    if (last?.role === "user") lastUserId.current = last.id;
    const next = contentChanged(followRef.current, sent);
    update(next);
    if (next.following) toEnd();
    // `growth` stands for what it is built from.
  }, [growth]);

  if (messages.length === 0 && !streaming) {
    return (
      <div className="flex min-h-0 flex-1 flex-col items-center justify-center gap-2 text-muted-foreground" data-testid="chat-empty">
        <Bot className="size-8" aria-hidden="true" />
        <p className="text-sm">Send a message to start chatting</p>
      </div>
    );
  }
  return (
    <div className="relative flex min-h-0 flex-1 flex-col">
      <div
        ref={list}
        onScroll={onScroll}
        onWheel={byPerson}
        onTouchMove={byPerson}
        onKeyDown={byPerson}
        onPointerDown={byPerson}
        className="min-h-0 flex-1 space-y-4 overflow-y-auto p-4"
        data-testid="chat-messages"
      >
        {messages.map((m) => (
          <MessageRow key={m.id} message={m} />
        ))}
        {streaming && (
          <Row role="assistant" streaming>
            {currentBlocks.length > 0 ? <Blocks blocks={currentBlocks} streaming /> : <Cursor />}
          </Row>
        )}
      </div>
      {follow.unseen && (
        <button
          type="button"
          data-testid="chat-jump-latest"
          onClick={() => {
            update(FOLLOWING);
            toEnd();
          }}
          className="absolute bottom-3 start-1/2 flex -translate-x-1/2 rtl:translate-x-1/2 cursor-pointer items-center gap-1.5 rounded-full border border-border bg-popover px-3 py-1.5 text-xs font-medium text-popover-foreground shadow-md hover:bg-accent hover:text-accent-foreground"
        >
          <ArrowDown className="size-3.5" aria-hidden="true" />
          {t("chat.jumpToLatest")}
        </button>
      )}
    </div>
  );
}
