import { ChevronRight, FileText, Search, SquareTerminal, Wrench } from "lucide-react";
import { useState } from "react";
import { cn } from "../../lib/cn";

function ToolIcon({ name }: { name: string }) {
  const className = "size-3.5 shrink-0 text-muted-foreground";
  switch (name) {
    case "Read":
    case "Write":
    case "Edit":
      return <FileText className={className} aria-hidden="true" data-icon="file" />;
    case "Bash":
      return <SquareTerminal className={className} aria-hidden="true" data-icon="terminal" />;
    case "Grep":
    case "Glob":
      return <Search className={className} aria-hidden="true" data-icon="search" />;
    default:
      return <Wrench className={className} aria-hidden="true" data-icon="wrench" />;
  }
}

/** A tool's call or its result, closed at first; the header opens and closes it. */
export function ToolCard({ name, input, result }: { name: string; input?: string; result?: string }) {
  const [open, setOpen] = useState(false);
  const label = name || "Tool";
  return (
    <div className="my-1.5 overflow-hidden rounded-md border border-border bg-background/60 text-xs" data-testid="tool-card">
      <button
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className="cursor-pointer flex w-full items-center gap-1.5 px-2 py-1.5 text-start font-medium hover:bg-accent/60"
      >
        <ChevronRight className={cn("size-3.5 shrink-0 transition-transform", open && "rotate-90")} aria-hidden="true" />
        <ToolIcon name={label} />
        <span dir="auto" title={label} className="truncate">
          {label}
        </span>
      </button>
      {open && (
        <div className="space-y-2 border-t border-border px-2 py-2">
          {input ? (
            <section>
              <div className="mb-1 text-[11px] font-medium text-muted-foreground">Input</div>
              <pre className="m-0 rounded bg-muted p-2 font-mono whitespace-pre-wrap break-words select-text">{input}</pre>
            </section>
          ) : null}
          {result ? (
            <section>
              <div className="mb-1 text-[11px] font-medium text-muted-foreground">Result</div>
              <pre className="m-0 max-h-60 overflow-auto rounded bg-muted p-2 font-mono whitespace-pre-wrap break-words select-text">{result}</pre>
            </section>
          ) : null}
        </div>
      )}
    </div>
  );
}
