import { Globe } from "lucide-react";
import type { Project } from "../../bindings";

/** The right panel, until the preview exists. */
export function PreviewPlaceholder({ project }: { project: Project | null }) {
  return (
    <div data-testid="preview-unavailable" className="flex size-full flex-col items-center justify-center gap-2 bg-background text-muted-foreground">
      <Globe className="size-6" aria-hidden="true" />
      <p className="text-sm">{project ? "Preview is not available yet" : "No project selected"}</p>
    </div>
  );
}
