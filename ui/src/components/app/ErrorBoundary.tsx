import { TriangleAlert } from "lucide-react";
import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { log } from "../../lib/log";
import { saveCrashRecord } from "../../lib/recovery";
import { Button } from "../ui/button";
import { WindowFrame } from "./WindowFrame";

type Props = { children: ReactNode };
type State = { error: Error | null };

/** The heading is chrome (it follows the language); the rest of the crash screen is English. */
function CrashHeading() {
  const { t } = useTranslation();
  return <h1 className="text-xl font-semibold tracking-tight">{t("toast.error.generic")}</h1>;
}

export class ErrorBoundary extends Component<Props, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    const err = error instanceof Error ? error : new Error(String(error));
    log.error("Application crashed", { message: err.message, stack: err.stack });
    const crashInfo: { error: string; stack: string; componentStack?: string } = {
      error: err.message,
      stack: err.stack ? err.stack : "No stack trace available",
    };
    if (info.componentStack) crashInfo.componentStack = info.componentStack;
    void saveCrashRecord(
      { url: window.location.href, userAgent: navigator.userAgent, timestamp: new Date().toISOString() },
      crashInfo,
    );
  }

  override render(): ReactNode {
    if (!this.state.error) return this.props.children;
    return (
      <WindowFrame>
        <div data-screen="crash" className="flex size-full items-center justify-center bg-background p-6">
          <div className="flex w-full max-w-sm flex-col items-center text-center">
            <div className="mb-5 flex size-14 items-center justify-center rounded-full bg-destructive/10 text-destructive">
              <TriangleAlert className="size-7" aria-hidden="true" />
            </div>
            <CrashHeading />
            <p dir="ltr" className="mt-2 text-sm leading-relaxed text-muted-foreground">
              The application encountered an unexpected error. Your data has been saved automatically.
            </p>
            <div dir="ltr" className="mt-6 flex w-full flex-col gap-2">
              <Button variant="brand" className="w-full" onClick={() => window.location.reload()}>
                Reload Application
              </Button>
              <Button variant="outline" className="w-full" onClick={() => this.setState({ error: null })}>
                Try Again
              </Button>
            </div>
          </div>
        </div>
      </WindowFrame>
    );
  }
}
