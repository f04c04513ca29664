import { useAuthStore } from "../../stores/auth-store";

/** The same screen as the markup in index.html, which paints before the module runs. */
export function LoadingScreen() {
  const signingIn = useAuthStore((s) => s.signingIn);
  return (
    <div
      data-screen="loading"
      className="flex size-full flex-col items-center justify-center gap-4 bg-background"
    >
      <img src="/Icon112.png" width={56} height={56} alt="" />
      <p dir="ltr" className="text-sm text-muted-foreground">
        {signingIn ? "Signing in..." : "Loading..."}
      </p>
    </div>
  );
}
