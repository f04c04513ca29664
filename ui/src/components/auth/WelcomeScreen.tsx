import { useState, type FormEvent } from "react";
import { useAuthStore } from "../../stores/auth-store";
import { Backdrop } from "../app/Backdrop";
import { BrandMark } from "../app/BrandMark";
import { Button } from "../ui/button";
import { Input } from "../ui/input";
import { GoogleMark } from "./GoogleMark";

export function WelcomeScreen() {
  const error = useAuthStore((s) => s.error);
  const signIn = useAuthStore((s) => s.signIn);
  const exchangeCode = useAuthStore((s) => s.exchangeCode);
  const [pasting, setPasting] = useState(false);
  const [code, setCode] = useState("");
  const trimmed = code.trim();

  const connect = (e?: FormEvent) => {
    e?.preventDefault();
    if (trimmed) void exchangeCode(trimmed);
  };

  return (
    <div data-screen="welcome" dir="ltr" className="relative flex size-full items-center justify-center overflow-hidden bg-background">
      <Backdrop />
      <div className="relative flex w-full max-w-sm flex-col items-center px-6">
        <BrandMark className="mb-7 size-16" />
        <h1 className="text-2xl font-semibold tracking-tight">Welcome to zorvik</h1>
        <p className="mt-1.5 text-sm text-muted-foreground">Sign in to deploy your projects</p>

        <div className="mt-8 flex w-full flex-col items-center gap-4">
          <Button variant="outline" size="lg" className="w-full" onClick={() => void signIn()}>
            <GoogleMark className="size-[18px]" />
            Sign in with Google
          </Button>

          {pasting ? (
            <form className="flex w-full gap-2" onSubmit={connect}>
              <Input
                autoFocus
                value={code}
                onChange={(e) => setCode(e.target.value)}
                placeholder="Paste auth code from browser"
                aria-label="Auth code"
                spellCheck={false}
                autoComplete="off"
              />
              <Button type="submit" variant="brand" disabled={!trimmed}>
                Connect
              </Button>
            </form>
          ) : (
            <button
              type="button"
              className="cursor-pointer text-xs text-muted-foreground underline underline-offset-4 transition-colors hover:text-foreground"
              onClick={() => setPasting(true)}
            >
              Paste code manually
            </button>
          )}

          {error && (
            <p role="alert" className="w-full text-center text-sm text-destructive">
              {error}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
