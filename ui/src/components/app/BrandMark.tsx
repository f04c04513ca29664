import { cn } from "../../lib/cn";

/** The application mark, drawn like the application icon. */
export function BrandMark({ className }: { className?: string }) {
  return (
    <svg viewBox="0 0 512 512" aria-hidden="true" className={cn("size-14 drop-shadow-sm", className)}>
      <defs>
        <linearGradient id="zorvik-mark-bg" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#6366f1" />
          <stop offset="1" stopColor="#4338ca" />
        </linearGradient>
      </defs>
      <rect width="512" height="512" rx="112" fill="url(#zorvik-mark-bg)" />
      <path d="M148 136 L364 136 L364 190 L226 322 L364 322 L364 376 L148 376 L148 322 L286 190 L148 190 Z" fill="#fff" />
      <circle cx="392" cy="349" r="27" fill="#59ce8f" />
    </svg>
  );
}
