import { LogOut } from "lucide-react";
import { useAuthStore } from "../../stores/auth-store";
import { BrandMark } from "../app/BrandMark";
import { Button } from "../ui/button";

/** Stands in for the workbench layout until it exists. */
export function MainPlaceholder() {
  const user = useAuthStore((s) => s.authState?.user);
  const signOut = useAuthStore((s) => s.signOut);

  return (
    <div data-screen="main" className="flex h-screen w-screen flex-col bg-background">
      <header className="flex h-8 shrink-0 items-center justify-center border-b border-border">
        <span className="text-xs font-medium text-foreground/80">zorvik</span>
      </header>
      <main className="flex flex-1 items-center justify-center p-6">
        <div className="flex w-full max-w-sm flex-col items-center rounded-xl border border-border bg-card p-8 text-center text-card-foreground shadow-sm">
          <BrandMark className="mb-5 size-12" />
          <h1 className="text-lg font-semibold tracking-tight">Your workbench is ready</h1>
          {user && (
            <div className="mt-4 text-sm">
              <p className="font-medium">{user.email}</p>
              <p className="text-muted-foreground">{user.name}</p>
            </div>
          )}
          <Button variant="ghost" size="sm" className="mt-6 text-muted-foreground" onClick={() => void signOut()}>
            <LogOut className="size-3.5" aria-hidden="true" />
            Sign out
          </Button>
        </div>
      </main>
    </div>
  );
}
