import type { AgentTemplate } from "../../bindings";
import { cn } from "../../lib/cn";

/** The mark drawn beside an agent's label. */
export function AgentMark({ template, className }: { template: AgentTemplate; className?: string }) {
  const base = cn("size-4 shrink-0", className);
  switch (template) {
    case "claude":
      // A stylised "A" of two strokes and a bar, in the maker's clay colour.
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true" className={base}>
          <path fill="#d97757" d="M13.8 3.5h-3.6L3.5 20.5h3.7l1.4-3.7h6.8l1.4 3.7h3.7zM9.8 13.7 12 7.9l2.2 5.8z" />
        </svg>
      );
    case "codex":
      // Six interlocking petals around a hexagonal centre.
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true" className={base}>
          <g fill="none" stroke="currentColor" strokeWidth="1.7" strokeLinejoin="round">
            {[0, 60, 120, 180, 240, 300].map((angle) => (
              <path key={angle} transform={`rotate(${angle} 12 12)`} d="M12 12V6.2a3.6 3.6 0 0 1 6.4-2.2" />
            ))}
            <path d="m12 8.6 2.9 1.7v3.4L12 15.4l-2.9-1.7v-3.4z" />
          </g>
        </svg>
      );
    case "gemini":
      return (
        <svg viewBox="0 0 24 24" aria-hidden="true" className={base}>
          <defs>
            <linearGradient id="agent-mark-gemini" x1="0" y1="0" x2="1" y2="1">
              <stop offset="0" stopColor="#4285f4" />
              <stop offset="1" stopColor="#9b72cb" />
            </linearGradient>
          </defs>
          <path fill="url(#agent-mark-gemini)" d="M12 2c.6 5.4 4.6 9.4 10 10-5.4.6-9.4 4.6-10 10-.6-5.4-4.6-9.4-10-10 5.4-.6 9.4-4.6 10-10z" />
        </svg>
      );
  }
}
