import { Send, Square } from "lucide-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { cn } from "../../lib/cn";

const MAX_HEIGHT_PX = 200;

export function ChatInput({
  enabled,
  streaming,
  onSend,
  onAbort,
}: {
  enabled: boolean;
  streaming: boolean;
  /** Resolves false when the text was not sent: it is put back for another try. */
  onSend: (text: string) => Promise<boolean>;
  onAbort: () => void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  // The chat opens ready to type in: the box takes the focus once it can, unless the focus
  // has meanwhile gone somewhere else than the page's body.
  const focused = useRef(false);
  useEffect(() => {
    if (!enabled || focused.current) return;
    focused.current = true;
    const active = document.activeElement;
    if (!active || active === document.body || active.closest('[data-region="agent"]')) area.current?.focus();
  }, [enabled]);

  const fit = () => {
    const el = area.current;
    if (!el) return;
    el.style.height = "auto";
    el.style.height = `${Math.min(el.scrollHeight, MAX_HEIGHT_PX)}px`;
  };

  const send = () => {
    const el = area.current;
    const text = el?.value.trim() ?? "";
    if (!el || !text) return;
    el.value = "";
    el.style.height = "auto";
    void onSend(text).then((sent) => {
      if (sent || el.value !== "") return;
      el.value = text;
      fit();
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === "Enter" && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      if (!streaming) send();
    } else if (e.key === "Escape" && streaming) {
      e.preventDefault();
      onAbort();
    }
  };

  return (
    <div className="flex items-end gap-2 border-t border-border bg-background p-3">
      <textarea
        ref={area}
        rows={1}
        placeholder="Send a message..."
        disabled={!enabled}
        onInput={fit}
        onKeyDown={onKeyDown}
        className={cn(
          "min-h-9 flex-1 resize-none rounded-md border border-input bg-background px-3 py-2 text-sm leading-5 placeholder:text-muted-foreground",
          "disabled:cursor-not-allowed disabled:opacity-50",
        )}
      />
      {streaming ? (
        <button
          type="button"
          aria-label="Stop"
          onClick={onAbort}
          className="cursor-pointer flex size-9 shrink-0 items-center justify-center rounded-md bg-destructive text-white hover:bg-destructive/90"
        >
          <Square className="size-4 fill-current" aria-hidden="true" />
        </button>
      ) : (
        <button
          type="button"
          aria-label="Send"
          onClick={send}
          disabled={!enabled}
          className="cursor-pointer flex size-9 shrink-0 items-center justify-center rounded-md bg-primary text-primary-foreground hover:bg-primary/90 disabled:pointer-events-none disabled:opacity-50"
        >
          <Send className="size-4" aria-hidden="true" />
        </button>
      )}
    </div>
  );
}
