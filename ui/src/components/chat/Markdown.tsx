import { Check, Copy } from "lucide-react";
import { createElement, memo, useEffect, useRef, useState, type ComponentProps, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import rehypeHighlight from "rehype-highlight";
import remarkGfm from "remark-gfm";
import { openLinkInBrowser } from "../../lib/browser";
import { cn } from "../../lib/cn";
import "./markdown.css";

// Agent text is outside input: no raw HTML plugin, so HTML in it stays text, and the default
// URL check drops javascript: and other unsafe links. Only fenced blocks that name one of the
// highlighter's common languages are highlighted; nothing is guessed.
const remarkPlugins = [remarkGfm];
const rehypePlugins: ComponentProps<typeof ReactMarkdown>["rehypePlugins"] = [[rehypeHighlight, { detect: false }]];

export const COPIED_MS = 2000;

function CodeBlock({ children }: { children?: ReactNode }) {
  const pre = useRef<HTMLPreElement>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(pre.current?.textContent ?? "");
      setCopied(true);
    } catch {
      // nothing was copied: the icon stays as it was
    }
  };
  return (
    // The copy button has a strip of its own above the code, so it never covers a line.
    <div className="not-prose my-3 rounded-md bg-foreground/[0.06]">
      <div className="flex justify-end px-1.5 pt-1.5">
        <button
          type="button"
          aria-label={copied ? "Copied" : "Copy code"}
          onClick={copy}
          className={cn("cursor-pointer rounded-md border border-border bg-background/90 p-1 text-muted-foreground hover:text-foreground")}
        >
          {copied ? <Check className="size-3.5" aria-hidden="true" /> : <Copy className="size-3.5" aria-hidden="true" />}
        </button>
      </div>
      <pre ref={pre} className="m-0 overflow-x-auto px-3 pt-1 pb-3 font-mono text-xs leading-relaxed text-foreground">
        {children}
      </pre>
    </div>
  );
}

// The agent writes in any language: each heading, paragraph, item and cell takes the direction
// of its own text, isolated from its neighbours.
const OWN_DIRECTION = ["h1", "h2", "h3", "h4", "h5", "h6", "p", "li", "blockquote", "td", "th"] as const;
const ownDirection = Object.fromEntries(
  OWN_DIRECTION.map((tag) => [tag, ({ node: _node, ...props }: { node?: unknown }) => createElement(tag, { dir: "auto", ...props })]),
) as Components;

const components: Components = {
  pre: ({ children }) => <CodeBlock>{children}</CodeBlock>,
  ...ownDirection,
  // Links open in the default browser.
  a: ({ href, children }) => (
    <a href={href} target="_blank" rel="noreferrer noopener" onClick={(e) => openLinkInBrowser(e)}>
      {children}
    </a>
  ),
  // An image would be fetched as soon as the text is shown, so output an agent was tricked into
  // writing could send data out without a click: it is a link, opened only by the person.
  img: ({ src, alt }) => {
    const address = typeof src === "string" ? src : "";
    const label = alt ? `${alt} (${address || "no address"})` : address || "image";
    return address ? (
      <a href={address} target="_blank" rel="noreferrer noopener" data-image-link="" onClick={(e) => openLinkInBrowser(e)}>
        {`Image: ${label}`}
      </a>
    ) : (
      <span data-image-link="">{`Image: ${label}`}</span>
    );
  },
};

// Parsing and highlighting are the costly part: a block whose text did not change is kept.
const Rendered = memo(function Rendered({ text }: { text: string }) {
  return (
    <ReactMarkdown remarkPlugins={remarkPlugins} rehypePlugins={rehypePlugins} components={components}>
      {text}
    </ReactMarkdown>
  );
});

/** One text block of a reply, rendered as Markdown; `trailing` follows its last line. */
export function Markdown({ text, trailing }: { text: string; trailing?: ReactNode }) {
  return (
    <div
      className={cn(
        "prose prose-sm dark:prose-invert max-w-none break-words select-text",
        "prose-code:before:content-none prose-code:after:content-none",
        "[&_:not(pre)>code]:rounded [&_:not(pre)>code]:bg-foreground/[0.08] [&_:not(pre)>code]:px-1 [&_:not(pre)>code]:py-0.5 [&_:not(pre)>code]:font-normal",
        "[&_.contains-task-list]:list-none [&_.contains-task-list]:ps-0 [&_.task-list-item>input]:my-0 [&_.task-list-item>input]:me-1.5",
        "prose-p:my-1.5 first:prose-p:mt-0",
        trailing ? "md-trailing" : undefined,
      )}
    >
      <Rendered text={text} />
      {trailing}
    </div>
  );
}
